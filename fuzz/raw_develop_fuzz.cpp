// Raw development on arbitrary mosaics: demosaicing of any pattern, size
// and level, then highlight reconstruction of the result with arbitrary
// white balance, neutral, threshold and clip mask. Neither may fail or read
// out of bounds, the image keeps its size, and pixels that are not clipped
// stay as they are.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raw/develop/demosaic.h"
#include "raw/develop/highlight.h"

using namespace osprane;

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  float unit() { return static_cast<float>(byte() | (byte() << 8)) / 32768.0f - 0.25f; }  // -0.25 .. 1.75
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::size_t width = 1 + in.byte() % 48;
  const std::size_t height = 1 + in.byte() % 48;
  const std::uint8_t level = in.byte() % 4;
  const std::size_t spp_choice = in.byte() % 8;
  raw::Normalized n;
  n.width = width;
  n.height = height;
  n.samples_per_pixel = spp_choice == 6 ? 3 : spp_choice == 7 ? 4 : 1;
  if (n.samples_per_pixel == 1 && spp_choice != 5) {
    raw::Cfa cfa;
    cfa.width = 1 + in.byte() % 8;
    cfa.height = 1 + in.byte() % 8;
    for (std::size_t i = 0; i < cfa.width * cfa.height; ++i) cfa.cells.push_back(in.byte() % 3);
    n.cfa = cfa;
  }
  n.data = raw::F32Samples(width * height * n.samples_per_pixel);
  for (float& v : n.data) v = in.unit();

  raster::Image<raster::Rgb> rgb = raw::demosaic::demosaic(n, level);
  if (rgb.width != width || rgb.height != height || rgb.pixels.size() != width * height) __builtin_trap();

  const std::array<float, 3> m = {0.5f + 4.0f * in.unit(), 0.5f + 4.0f * in.unit(), 0.5f + 4.0f * in.unit()};
  const std::array<float, 3> neutral = {0.05f + 20.0f * in.unit(), 1.0f, 0.05f + 20.0f * in.unit()};
  const float threshold = 0.5f + 0.5f * in.unit();
  std::vector<std::uint8_t> mask;
  if (in.byte() & 1) {
    mask.resize(width * height);
    for (auto& b : mask) b = in.byte() & 0x0f;
  }
  const raster::Image<raster::Rgb> before = rgb;
  const std::size_t clipped = raw::highlight::reconstruct_masked(rgb, m, neutral, mask, threshold);
  if (clipped > width * height) __builtin_trap();
  for (std::size_t p = 0; p < rgb.pixels.size(); ++p) {
    const auto& v = before.pixels[p];
    const bool is_clipped = v[0] >= threshold || v[1] >= threshold || v[2] >= threshold ||
                            (!mask.empty() && (mask[p] & 7) != 0);
    if (!is_clipped && std::memcmp(&v, &rgb.pixels[p], sizeof v) != 0) __builtin_trap();
  }
  return 0;
}
