// A saved library filter.
#pragma once

#include <string>

#include "catalog/query.h"
#include "json/declare.h"

namespace osprane::engine::browse {

struct FilterPreset {
  std::string name;
  catalog::query::Filter filter;
  friend bool operator==(const FilterPreset&, const FilterPreset&) = default;
};

}  // namespace osprane::engine::browse

OSPRANE_JSON_DECLARE(osprane::engine::browse::FilterPreset);
