// The tonal distribution of a rendered image: red, green, blue and luma
// bins for the histogram views and the clipping indicators.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "raster/image.h"

namespace osprane::raster {

// Present in histograms of linear values that may exceed 1: bins `from`
// (always 128) to 255 span 1 to 2^stops evenly in stops.
struct HdrBins {
  std::uint64_t from = 128;
  float stops = 0.0f;  // as passed to of_hdr, before any clamping
  friend bool operator==(const HdrBins&, const HdrBins&) = default;
};

// Clipping fractions: the largest share of any channel in the first and in
// the last bin.
struct Clipping {
  float shadows = 0.0f;
  float highlights = 0.0f;
  friend bool operator==(const Clipping&, const Clipping&) = default;
};

// Integer counts, not normalised: a reader divides by `total`. Every sampled
// pixel adds 1 to one bin of each of the four lists.
struct Histogram {
  using Bins = std::array<std::uint32_t, 256>;
  Bins r{};
  Bins g{};
  Bins b{};
  Bins luma{};
  std::uint32_t total = 0;
  std::optional<HdrBins> hdr;

  friend bool operator==(const Histogram&, const Histogram&) = default;

  static Histogram empty(std::optional<HdrBins> hdr = std::nullopt);

  // Bin k counts the 8-bit code k; luma is (54 R + 183 G + 19 B) >> 8. Above
  // one million pixels every c-th pixel of every c-th row is counted, with
  // c = ceil(sqrt(pixels / 1e6)). Alpha is ignored.
  static Histogram of_srgb8(const Image<Rgba8>& image);

  // Linear RGB: bins 0 to 127 cover 0 to 1 spaced by their sRGB encoding,
  // bins 128 to 255 cover 1 to 2^stops evenly in stops (a stops value that
  // is not finite or below 0.001 bins as 0.001). Above two million pixels
  // every (n / 1e6)-th pixel is counted.
  static Histogram of_hdr(std::span<const Rgb> pixels, float stops);

  Clipping clipping() const;
};

}  // namespace osprane::raster
