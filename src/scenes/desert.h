#pragma once
// Warm desert land: rows of sand dunes with sharp crests and wind
// ripples, and a canyon whose layered walls frame a gap of sky.

#include "scenes/paint_context.h"
#include "scenes/rgb.h"
#include "scenes/sky.h"

namespace osprane::scenes {

inline constexpr int dune_rows = 5;

SkyParams dunes_sky(PaintContext ctx);
SkyParams canyon_sky(PaintContext ctx);
// The v of row k's crest line at x (row 0 nearest).
float dune_crest_line(PaintContext ctx, int k, float x);
// The x of the canyon's gap centre.
float canyon_gap_x(PaintContext ctx);
// The v where the canyon walls meet the sky at u.
float canyon_rim(PaintContext ctx, float u);

namespace paint {

void dunes(Rgb& out, PaintContext ctx, float u, float v);
void canyon(Rgb& out, PaintContext ctx, float u, float v);

}  // namespace paint
}  // namespace osprane::scenes
