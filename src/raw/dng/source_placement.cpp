#include "raw/dng/source_placement.h"

namespace osprane::raw::gaintable {

geom::Point SourcePlacement::active(const SourcePlacement& placement, geom::Point p) {
  using geom::Orientation;
  const double x = p.x, y = p.y;
  geom::Point q{x, y};
  switch (placement.orientation) {
    case Orientation::Normal: q = {x, y}; break;
    case Orientation::FlipH: q = {1.0 - x, y}; break;
    case Orientation::Rotate180: q = {1.0 - x, 1.0 - y}; break;
    case Orientation::FlipV: q = {x, 1.0 - y}; break;
    case Orientation::Transpose: q = {y, x}; break;
    case Orientation::Rotate90: q = {y, 1.0 - x}; break;
    case Orientation::Transverse: q = {1.0 - y, 1.0 - x}; break;
    case Orientation::Rotate270: q = {1.0 - y, x}; break;
  }
  return {placement.origin[0] + placement.scale[0] * q.x, placement.origin[1] + placement.scale[1] * q.y};
}

}  // namespace osprane::raw::gaintable
