#pragma once
// Rows of jagged conifer cones placed on a lattice of cells, shared by the
// lake shore and the forest rows.

#include <cstdint>

namespace osprane::scenes {

struct ConiferRow {
  std::uint32_t seed = 0;
  float presence = 0.55f;    // a cell holds a tree when its hash is at most this
  float ground = 0.655f;     // the feet stand up to 0.01 below this v
  float height = 0.16f;      // trees are 0.45 to 1.25 of this tall
};

inline constexpr float conifer_cell = 0.035f;

// The tree of the row containing (x, v) nearest its axis, as distance over
// half width in [0, 1), or not-a-number when no tree holds the point.
float conifer_at(ConiferRow const& row, float x, float v);

}  // namespace osprane::scenes
