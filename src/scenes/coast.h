#pragma once
// The sea scenes: an open sea at sunset under a headland, and a tropical
// lagoon with a palm, shallows and a beach.

#include "scenes/paint_context.h"
#include "scenes/rgb.h"
#include "scenes/sky.h"

namespace osprane::scenes {

inline constexpr float sea_horizon_y = 0.56f;
inline constexpr float lagoon_horizon_y = 0.42f;

SkyParams sea_sunset_sky(PaintContext ctx);
SkyParams lagoon_sky(PaintContext ctx);

// The headland's outline at x: the v of its top above the horizon and of
// its foot below it (both the horizon where the headland has ended).
struct Headland {
  float top = 0.0f;
  float foot = 0.0f;
};
Headland sea_headland(PaintContext ctx, float x);

namespace paint {

void sea_sunset(Rgb& out, PaintContext ctx, float u, float v);
void lagoon(Rgb& out, PaintContext ctx, float u, float v);

}  // namespace paint
}  // namespace osprane::scenes
