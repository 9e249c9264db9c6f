// The catalog read services the visible list stands on: the photos that
// match a filter in sort order, their count, a query that keeps chosen
// photos still inside a wider scope, and bringing an earlier result up to
// date from the photos touched since.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/query.h"
#include "catalog/sort.h"

namespace osprane::engine::view {

using catalog::model::PhotoId;

std::vector<PhotoId> query(const catalog::Catalog& catalog, const catalog::query::Filter& filter,
                           const catalog::query::Sort& sort);
std::uint64_t count(const catalog::Catalog& catalog, const catalog::query::Filter& filter);
std::vector<PhotoId> query_keeping(const catalog::Catalog& catalog, const catalog::query::Filter& filter,
                                   const catalog::query::Sort& sort, const std::unordered_set<PhotoId>& keep,
                                   const catalog::query::Filter& scope);
// `touched` ascending without repeats, as touched_since gives it.
std::vector<PhotoId> follow(const catalog::Catalog& catalog, std::span<const PhotoId> previous,
                            std::span<const PhotoId> touched, const catalog::query::Filter& filter,
                            const catalog::query::Sort& sort, const catalog::query::Filter* scope);

}  // namespace osprane::engine::view
