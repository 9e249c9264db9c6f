#pragma once
// A close-up of one eight-petalled flower on a stem before a dark green,
// out-of-focus background with round bokeh highlights.

#include <cstdint>

#include "scenes/paint_context.h"
#include "scenes/rgb.h"

namespace osprane::scenes {

inline constexpr int flower_bokeh_discs = 36;
inline constexpr float flower_centre_y = 0.46f;

float flower_centre_x(PaintContext ctx);
// Index into the bokeh palette of disc i: the whole 32-bit hash counts.
std::uint32_t flower_bokeh_colour_index(std::uint32_t seed, std::int32_t disc);

namespace paint {

// The background with its bokeh discs, as seen around the flower.
void flower_background(Rgb& out, PaintContext ctx, float u, float v);
void flower_macro(Rgb& out, PaintContext ctx, float u, float v);

}  // namespace paint
}  // namespace osprane::scenes
