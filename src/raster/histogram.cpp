#include "raster/histogram.h"

#include <algorithm>
#include <cmath>

namespace osprane::raster {
namespace {

// Histograms are counted from about this many pixels at most.
constexpr std::size_t SAMPLE_TARGET = 1'000'000;

// Truncation of a non-negative value toward zero; NaN and negatives give 0.
std::uint32_t truncate(float v) { return v > 0.0f ? base::saturating_cast<std::uint32_t>(v) : 0u; }

std::size_t hdr_bin(float v, float stops) {
  if (!(v > 0.0f)) return 0;
  if (v <= 1.0f) {
    const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    return std::min<std::uint32_t>(truncate(e * 127.0f + 0.5f), 127);
  }
  const float q = std::clamp(std::log2(v) / stops, 0.0f, 1.0f);
  return std::min<std::uint32_t>(128 + truncate(q * 127.0f + 0.5f), 255);
}

}  // namespace

Histogram Histogram::empty(std::optional<HdrBins> hdr) {
  Histogram h;
  h.hdr = hdr;
  return h;
}

Histogram Histogram::of_srgb8(const Image<Rgba8>& image) {
  Histogram h = empty();
  detail::checked_pixel_count(image, "of_srgb8");
  const std::size_t n = image.pixels.size();
  std::size_t step = base::saturating_cast<std::size_t>(
      std::ceil(std::sqrt(static_cast<double>(n) / static_cast<double>(SAMPLE_TARGET))));
  if (step == 0) step = 1;
  const std::size_t w = image.width;
  std::uint32_t total = 0;
  for (std::size_t y = 0; y < image.height; y += step) {
    const Rgba8* row = image.pixels.data() + y * w;
    for (std::size_t x = 0; x < w; x += step) {
      const Rgba8& p = row[x];
      ++h.r[p[0]];
      ++h.g[p[1]];
      ++h.b[p[2]];
      ++h.luma[(54u * p[0] + 183u * p[1] + 19u * p[2]) >> 8];
      ++total;
    }
  }
  h.total = total;
  return h;
}

Histogram Histogram::of_hdr(std::span<const Rgb> pixels, float stops) {
  Histogram h = empty(HdrBins{128, stops});
  const float s = std::isfinite(stops) ? std::max(stops, 0.001f) : 0.001f;
  const std::size_t step = std::max<std::size_t>(1, pixels.size() / SAMPLE_TARGET);
  for (std::size_t i = 0; i < pixels.size(); i += step) {
    const Rgb& p = pixels[i];
    ++h.r[hdr_bin(p[0], s)];
    ++h.g[hdr_bin(p[1], s)];
    ++h.b[hdr_bin(p[2], s)];
    const float y = (0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2];
    ++h.luma[hdr_bin(y, s)];
    ++h.total;
  }
  return h;
}

Clipping Histogram::clipping() const {
  if (total == 0) return {};
  const auto t = static_cast<float>(total);
  return {static_cast<float>(std::max({r[0], g[0], b[0]})) / t,
          static_cast<float>(std::max({r[255], g[255], b[255]})) / t};
}

}  // namespace osprane::raster
