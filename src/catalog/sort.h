// The order a view lists its photos in, and how it groups them by date.
#pragma once

#include <compare>
#include <cstdint>

#include "catalog/dates.h"
#include "catalog/model/photo.h"
#include "json/declare.h"

namespace osprane::catalog::query {

enum class SortKey : std::uint8_t { CaptureDate, ImportDate, EditDate, FileName, Rating, FileSize, Random };

struct Sort {
  SortKey key = SortKey::CaptureDate;
  bool ascending = false;
  dates::GroupBy group = dates::GroupBy::Auto;  // carried for the view; not part of the order
  std::uint64_t seed = 0;

  // A total order: the key, then tie-breaks ending with the id, the whole
  // result reversed when descending.
  std::strong_ordering order(const model::Photo& a, const model::Photo& b) const;
  friend bool operator==(const Sort&, const Sort&) = default;
};

// The photo's place in a random order: depends only on the seed and the id.
std::uint64_t random_key(std::uint64_t seed, model::PhotoId id);

}  // namespace osprane::catalog::query

OSPRANE_JSON_DECLARE(osprane::catalog::query::SortKey);
OSPRANE_JSON_DECLARE(osprane::catalog::query::Sort);
