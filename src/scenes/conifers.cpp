#include "scenes/conifers.h"

#include <cmath>
#include <limits>

#include "scenes/noise.h"

namespace osprane::scenes {

float conifer_at(ConiferRow const& row, float x, float v) {
  using noise::hash01;
  std::uint32_t const seed = row.seed;
  std::int32_t const base = noise::saturate_i32(std::floor(x / conifer_cell));
  float best = std::numeric_limits<float>::quiet_NaN();
  for (std::int32_t step = -1; step <= 1; ++step) {
    // Wrapping neighbours: the cell range ends are no special case.
    auto const c = static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(step));
    if (hash01(seed ^ 2030u, c, 1) > row.presence) continue;
    float const foot = row.ground + 0.01f * hash01(seed, c, 4);
    float const height = row.height * (0.45f + 0.8f * hash01(seed, c, 3));
    float const tip = foot - height;
    if (!(tip <= v && v <= foot)) continue;
    float const centre = (static_cast<float>(c) + hash01(seed, c, 2)) * conifer_cell;
    float const t = (v - tip) / height;
    float const jag = 0.75f + 0.25f * (0.5f + 0.5f * std::sin(22.0f * t + static_cast<float>(c)));
    float const w = t * height * 0.26f * jag + 0.0015f;
    float const off = std::fabs(x - centre);
    if (!(off < w)) continue;
    float const q = off / w;
    if (!(q >= best)) best = q;
  }
  return best;
}

}  // namespace osprane::scenes
