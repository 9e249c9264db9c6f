// The .cube reader on arbitrary bytes: it refuses or gives a complete table
// whose lookups stay finite at the corners and in between.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pipeline/lut.h"

using namespace osprane::pipeline::lut;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lut = Lut3d::parse_cube(text);
  if (!lut) return 0;
  const std::uint64_t n = lut->size;
  if (n < MIN_CUBE_SIZE || n > MAX_CUBE_SIZE || lut->data.size() != n * n * n) __builtin_trap();
  for (const Rgb in : {Rgb{0, 0, 0}, Rgb{1, 1, 1}, Rgb{0.3f, 0.6f, 0.9f}, Rgb{-5, 7, NAN}}) {
    const Rgb out = lut->apply(in);
    for (float v : out) {
      if (!std::isfinite(v)) __builtin_trap();
    }
  }
  return 0;
}
