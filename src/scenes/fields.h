#pragma once
// Two inland scenes: rows of lavender running to the horizon under an
// evening sky with a lone tree, and receding rows of conifers in morning
// fog with sun rays.

#include "scenes/paint_context.h"
#include "scenes/rgb.h"
#include "scenes/sky.h"

namespace osprane::scenes {

inline constexpr float lavender_horizon_y = 0.45f;

SkyParams lavender_sky(PaintContext ctx);
float lavender_tree_x(PaintContext ctx);
float forest_ray_source_x(PaintContext ctx);
// The linear colour of forest row k (1 farthest to 6 nearest) and its
// ground line.
Rgb forest_row_colour(int k);
float forest_row_ground(int k);

namespace paint {

void lavender_field(Rgb& out, PaintContext ctx, float u, float v);
void forest_fog(Rgb& out, PaintContext ctx, float u, float v);
// The forest without its sun rays: fog and tree rows only.
void forest_rows(Rgb& out, PaintContext ctx, float u, float v);

}  // namespace paint
}  // namespace osprane::scenes
