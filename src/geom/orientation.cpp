#include "geom/orientation.h"

#include <array>
#include <cmath>

namespace osprane::geom {

namespace {

constexpr std::array<std::string_view, 8> kNames = {
    "Normal", "FlipH", "Rotate180", "FlipV", "Transpose", "Rotate90", "Transverse", "Rotate270",
};

}  // namespace

std::string_view orientation_name(Orientation o) { return kNames[static_cast<std::size_t>(o) & 7u]; }

std::optional<Orientation> orientation_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Orientation>(i);
  }
  return std::nullopt;
}

Point map_norm_point(Orientation o, Point p) {
  double x = is_mirrored(o) ? 1.0 - p.x : p.x;
  double y = p.y;
  for (int k = quarter_turns(o); k > 0; --k) {
    const double nx = 1.0 - y;
    y = x;
    x = nx;
  }
  return {x, y};
}

Rect map_norm_rect(Orientation o, const Rect& r) {
  const Point a = map_norm_point(o, {r.x0, r.y0});
  const Point b = map_norm_point(o, {r.x1, r.y1});
  // fmin/fmax pass over a single NaN and give NaN only for two.
  return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
}

}  // namespace osprane::geom
