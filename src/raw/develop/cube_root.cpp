#include "raw/develop/cube_root.h"

#include <bit>
#include <cmath>

namespace osprane::raw::demosaic {
namespace {

// Some 16000 values from just above the L*a*b* cube-root threshold to 4096.
// About one cbrtf result in ten is not the correctly rounded root, so a
// maths library computing it any other way is caught here.
bool check() {
  const std::uint32_t first = std::bit_cast<std::uint32_t>(0.008856f) + 1;
  const std::uint32_t last = std::bit_cast<std::uint32_t>(4096.0f);
  const std::uint32_t step = (last - first) / 16384 | 1;
  for (std::uint32_t b = first; b + 3 * step <= last; b += 4 * step) {
    const lanes::F4 in = {std::bit_cast<float>(b), std::bit_cast<float>(b + step), std::bit_cast<float>(b + 2 * step),
                          std::bit_cast<float>(b + 3 * step)};
    const lanes::F4 out = cube_root_normal(in);
    for (std::size_t l = 0; l < lanes::kLanes; ++l)
      if (std::bit_cast<std::uint32_t>(out[l]) != std::bit_cast<std::uint32_t>(cbrtf(in[l]))) return false;
  }
  return true;
}

}  // namespace

bool cube_root_matches_system() {
  static const bool matches = check();
  return matches;
}

}  // namespace osprane::raw::demosaic
