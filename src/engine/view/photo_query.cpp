#include "engine/view/photo_query.h"

#include <algorithm>

#include "base/text.h"
#include "catalog/folder_key.h"

namespace osprane::engine::view {

namespace {

using catalog::query::Filter;
using catalog::query::Prepared;
using catalog::query::Sort;

// Only the folder key: enough for matching, without building the id set.
Prepared folder_only(const Filter& filter) {
  Prepared p;
  if (filter.library_folder && !base::trim_white_space(*filter.library_folder).empty()) {
    p.root = catalog::query::folder_key(*filter.library_folder);
  }
  return p;
}

void sort_ids(const catalog::Catalog& catalog, const Sort& sort, std::vector<catalog::PhotoPtr>& photos) {
  std::stable_sort(photos.begin(), photos.end(),
                   [&](const catalog::PhotoPtr& a, const catalog::PhotoPtr& b) { return sort.order(*a, *b) < 0; });
  (void)catalog;
}

}  // namespace

std::vector<PhotoId> query_keeping(const catalog::Catalog& catalog, const Filter& filter, const Sort& sort,
                                   const std::unordered_set<PhotoId>& keep, const Filter& scope) {
  const Prepared prepared = filter.prepare();
  const Prepared scope_prepared = folder_only(scope);
  std::vector<catalog::PhotoPtr> taken;
  for (const auto& [id, photo] : catalog.photos()) {
    if (filter.matches_in(*photo, catalog, prepared) ||
        (!keep.empty() && keep.contains(id) && scope.matches_in(*photo, catalog, scope_prepared))) {
      taken.push_back(photo);
    }
  }
  sort_ids(catalog, sort, taken);
  std::vector<PhotoId> out;
  out.reserve(taken.size());
  for (const auto& p : taken) out.push_back(p->id);
  return out;
}

std::vector<PhotoId> query(const catalog::Catalog& catalog, const Filter& filter, const Sort& sort) {
  return query_keeping(catalog, filter, sort, {}, filter);
}

std::uint64_t count(const catalog::Catalog& catalog, const Filter& filter) {
  const Prepared prepared = filter.prepare();
  std::uint64_t n = 0;
  for (const auto& [id, photo] : catalog.photos()) {
    if (filter.matches_in(*photo, catalog, prepared)) ++n;
  }
  return n;
}

std::vector<PhotoId> follow(const catalog::Catalog& catalog, std::span<const PhotoId> previous,
                            std::span<const PhotoId> touched, const Filter& filter, const Sort& sort,
                            const Filter* scope) {
  std::unordered_set<PhotoId> changed;
  std::vector<PhotoId> result;
  result.reserve(previous.size() + touched.size());
  for (PhotoId id : previous) {
    if (std::binary_search(touched.begin(), touched.end(), id)) changed.insert(id);
    else result.push_back(id);
  }
  const Prepared prepared = folder_only(filter);
  const Prepared scope_prepared = scope ? folder_only(*scope) : Prepared{};
  for (PhotoId id : touched) {
    auto photo = catalog.photo(id);
    if (!photo) continue;
    const bool kept = scope && !changed.empty() && changed.contains(id) &&
                      scope->matches_in(*photo, catalog, scope_prepared);
    if (!kept && !filter.matches_in(*photo, catalog, prepared)) continue;
    auto at = std::partition_point(result.begin(), result.end(), [&](PhotoId other) {
      auto p = catalog.photo(other);
      return p && sort.order(*p, *photo) < 0;
    });
    result.insert(at, id);
  }
  return result;
}

}  // namespace osprane::engine::view
