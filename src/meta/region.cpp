#include "meta/region.h"

#include <algorithm>
#include <cmath>

namespace osprane::meta {

std::vector<std::string> FocusPoint::words() const {
  std::vector<std::string> out;
  for (const auto* w : {&mode, &area, &tracking}) {
    if (*w && !(*w)->empty()) out.push_back(**w);
  }
  return out;
}

std::optional<FocusPoint> FocusPoint::sanitized(FocusPoint p) {
  const geom::Rect& r = p.rect;
  if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1)) {
    return std::nullopt;
  }
  const double x0 = std::clamp(std::min(r.x0, r.x1), 0.0, 1.0);
  const double x1 = std::clamp(std::max(r.x0, r.x1), 0.0, 1.0);
  const double y0 = std::clamp(std::min(r.y0, r.y1), 0.0, 1.0);
  const double y1 = std::clamp(std::max(r.y0, r.y1), 0.0, 1.0);
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  p.rect = geom::Rect{x0, y0, x1, y1};
  return p;
}

}  // namespace osprane::meta
