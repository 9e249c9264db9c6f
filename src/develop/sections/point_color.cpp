#include "develop/sections/point_color.h"

#include <algorithm>

#include "base/contract.h"

namespace osprane::develop::settings {

bool PointColor::slice_eq(std::span<const PointColor> a, std::span<const PointColor> b) {
  base::require(a.size() == b.size(), "PointColor::slice_eq: lists of different lengths");
  return std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace osprane::develop::settings
