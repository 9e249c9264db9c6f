// Where a DNG profile gain table map lies over the developed image, and how
// a position of that image maps back into the map's coordinates.
#pragma once

#include <array>

#include "geom/orientation.h"
#include "geom/point.h"

namespace osprane::raw::gaintable {

struct SourcePlacement {
  std::array<double, 2> origin{0.0, 0.0};  // x, y
  std::array<double, 2> scale{1.0, 1.0};   // x, y
  geom::Orientation orientation = geom::Orientation::Normal;

  // A position of the developed image (each coordinate 0 to 1) in map
  // coordinates: the display orientation undone, then scaled and shifted.
  static geom::Point active(const SourcePlacement& placement, geom::Point p);

  friend bool operator==(const SourcePlacement&, const SourcePlacement&) = default;
};

}  // namespace osprane::raw::gaintable
