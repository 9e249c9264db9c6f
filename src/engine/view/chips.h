// The filter bar's chips: one per active condition of the user's browse
// filter, each with a patch of filter keys that clears that condition
// alone when merged into the filter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/query.h"
#include "json/value.h"

namespace osprane::catalog {
class Catalog;
}

namespace osprane::engine::view {

struct FilterChip {
  std::string label;
  json::Value patch;  // an object
  friend bool operator==(const FilterChip&, const FilterChip&) = default;
};

std::vector<FilterChip> filter_chips(const catalog::query::Filter& filter, const catalog::Catalog& catalog);

// "March 2024" for 2024-03, "March 5, 2024" for 2024-03-05; any other text
// (a bare year, a bad month, more parts) unchanged.
std::string date_label(std::string_view text);

}  // namespace osprane::engine::view
