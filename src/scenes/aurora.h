#pragma once
// The aurora night: a starry sky with a green curtain and a violet upper
// fringe, two dark ranges lit faintly green and calm water mirroring them.

#include "scenes/paint_context.h"
#include "scenes/rgb.h"
#include "scenes/sky.h"

namespace osprane::scenes {

inline constexpr float aurora_horizon_y = 0.64f;
inline constexpr float aurora_water_line = 0.69f;

// The scene's sky and ranges, exposed for its tests (0 near, 1 far).
SkyParams aurora_sky();
struct TerrainLayer;
TerrainLayer aurora_layer(std::uint32_t seed, int index);

namespace paint {

// Land and sky at (u, v) on or above the water line; the water mirrors it.
void aurora(Rgb& out, PaintContext ctx, float u, float v);

// The whole scene, water included.
void aurora_night(Rgb& out, PaintContext ctx, float u, float v);

}  // namespace paint
}  // namespace osprane::scenes
