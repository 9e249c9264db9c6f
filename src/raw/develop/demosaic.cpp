#include "raw/develop/demosaic.h"

#include <algorithm>
#include <cstddef>

#include "raw/develop/ahd.h"
#include "raw/develop/bilinear.h"
#include "raw/develop/mosaic.h"
#include "raw/develop/ppg.h"
#include "raw/develop/xtrans.h"

namespace osprane::raw::demosaic {
namespace {

using raster::Image;
using raster::Rgb;

// Runs of `n` samples, one pixel per complete run from its first three
// samples (a run shorter than three repeats its last sample).
Image<Rgb> from_runs(const Normalized& input) {
  Image<Rgb> out{raster::PixelList<Rgb>(input.width * input.height), input.width, input.height};
  const std::size_t n = std::max<std::size_t>(input.samples_per_pixel, 1);
  const std::size_t runs = std::min(input.data.size() / n, out.pixels.size());
  for (std::size_t p = 0; p < runs; ++p) {
    const float* run = input.data.data() + p * n;
    out.pixels[p] = Rgb{run[0], run[std::min<std::size_t>(1, n - 1)], run[std::min<std::size_t>(2, n - 1)]};
  }
  return out;
}

}  // namespace

Image<Rgb> demosaic(const Normalized& input, std::uint8_t quality) {
  const std::size_t w = input.width;
  const std::size_t h = input.height;
  if (w == 0 || h == 0) return Image<Rgb>{{}, w, h};
  if (input.samples_per_pixel == 1 && !input.cfa) {
    Image<Rgb> out{raster::PixelList<Rgb>(w * h), w, h};
    const std::size_t n = std::min(input.data.size(), out.pixels.size());
    for (std::size_t p = 0; p < n; ++p) out.pixels[p] = Rgb{input.data[p], input.data[p], input.data[p]};
    return out;
  }
  if (input.samples_per_pixel == 1) {
    const Mosaic mosaic{std::span<const float>(input.data), *input.cfa, w, h};
    if (input.cfa->is_bayer()) {
      if (w < 4 || h < 4 || quality == 0) return bilinear::bilinear(mosaic);
      if (quality == 1) return ppg::ppg(mosaic);
      return ahd::ahd(mosaic);
    }
    if (quality == 0) return bilinear::bilinear(mosaic);
    const xtrans::Offsets offsets = xtrans::Offsets::make(*input.cfa);
    const raster::PixelList<float> green = xtrans::green(mosaic, offsets);
    return xtrans::directional(mosaic, offsets, green);
  }
  return from_runs(input);
}

}  // namespace osprane::raw::demosaic
