#pragma once
// Mountain ranges and the mountain-lake scenes painted with them: the
// shared sky, three ranges from near to far, a row of conifers along the
// shore and, below the water line, a rippled reflection with sun glitter.

#include <cstdint>

#include "scenes/paint_context.h"
#include "scenes/rgb.h"
#include "scenes/sky.h"

namespace osprane::scenes {

// One mountain range.
struct TerrainLayer {
  float base = 0.0f;       // lowest height of the ridge above the horizon, in v units
  float amplitude = 0.0f;  // height the profile adds (0..1 of it)
  float frequency = 1.0f;  // horizontal frequency of the profile per unit of u
  Rgb rock;
  float haze = 0.0f;       // fraction of the haze colour mixed in at the end
  float snow = 0.0f;       // 0 paints no snow
  std::uint32_t seed = 0;
  bool ridged = false;     // rugged ridges instead of rounded hills
};

// The layer's profile at s = frequency x position, in [0, 1] or about
// it: with full detail for the ridge line, else the cheap two-octave form
// the slope estimate uses.
float layer_profile(TerrainLayer const& layer, float s, bool full_detail);

// Height above the horizon of the layer at s.
float layer_height(TerrainLayer const& layer, float s, bool full_detail);

namespace paint {

// Colour of a point (u, v) lying below the layer's ridge line ridge_y, lit
// from a sun at sun_x.
void terrain(Rgb& out, TerrainLayer const& layer, Rgb light, Rgb haze, float u, float v, float ridge_y,
             float sun_x);

// The mountain lake at sunrise (dusk off) or at blue hour (dusk on).
void alpine(Rgb& out, PaintContext ctx, bool dusk, float u, float v);

}  // namespace paint

// The lake scenes' settings, exposed for their tests.
inline constexpr float alpine_horizon_y = 0.62f;
inline constexpr float alpine_water_line = 0.655f;
SkyParams alpine_sky(PaintContext ctx, bool dusk);
// Layer 0 is the near range, 1 the middle and 2 the far one.
TerrainLayer alpine_layer(std::uint32_t seed, bool dusk, int index);
// The shore's ridge line of a layer at u.
float alpine_ridge_y(TerrainLayer const& layer, float u);

}  // namespace osprane::scenes
