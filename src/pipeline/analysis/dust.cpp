#include "pipeline/analysis/dust.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "pipeline/internal/blobs.h"
#include "raster/blur.h"

namespace osprane::pipeline::dust {
namespace {

using raster::Image;

// Darker than this is never dust.
constexpr float kMinLuma = 0.08f;
constexpr float kNoiseFactor = 3.0f;
constexpr double kMaxAspect = 1.8;
constexpr double kMinFill = 0.45;

float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace

std::vector<DustSpot> detect(const Image<raster::Rgba8>& image, float sensitivity) {
  const std::size_t W = image.width, H = image.height;
  if (W < kMinSide || H < kMinSide) return {};
  const auto M = static_cast<double>(std::max(W, H));
  const Image<float> luma = raster::map(image, [](const raster::Rgba8& p) {
    return (0.2126f * static_cast<float>(p[0]) + 0.7152f * static_cast<float>(p[1]) +
            0.0722f * static_cast<float>(p[2])) / 255.0f;
  });
  const Image<float> base = raster::gaussian(luma, static_cast<float>(std::max(0.012 * M, 2.0)));
  const Image<float> high = raster::zip_map(luma, base, [](float l, float b) { return std::fabs(l - b); });
  const Image<float> noise = raster::gaussian(high, static_cast<float>(std::max(0.02 * M, 3.0)));
  const Image<float> score = raster::zip_map(luma, base, [](float l, float b) { return std::max(b - l, 0.0f); });
  const float threshold = 0.03f - 0.022f * unit(sensitivity / 100.0f);

  const double max_area = std::floor((0.04 * M) * (0.04 * M));
  const auto qualifies = [&](std::size_t i) {
    const float s = score.pixels[i];
    return s > threshold && s > kNoiseFactor * noise.pixels[i] && luma.pixels[i] > kMinLuma;
  };
  const auto blobs =
      internal::grow_blobs(W, H, qualifies, [&](std::size_t i) { return score.pixels[i]; }, max_area);

  std::vector<DustSpot> found;
  for (const internal::Blob& b : blobs) {
    const auto bw = static_cast<double>(b.box_width()), bh = static_cast<double>(b.box_height());
    const double longest = std::max(bw, bh);
    if (longest / std::min(bw, bh) > kMaxAspect) continue;
    if (longest / 2.0 < 0.0015 * M || longest / 2.0 > 0.02 * M) continue;
    if (static_cast<double>(b.count) < kMinFill * bw * bh) continue;
    const auto n = static_cast<double>(b.count);
    found.push_back({(b.sum_x / n + 0.5) / static_cast<double>(W), (b.sum_y / n + 0.5) / static_cast<double>(H),
                     1.6 * (longest / 2.0) / M, b.strength});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const DustSpot& a, const DustSpot& b) { return base::total_order_less(b.strength, a.strength); });
  if (found.size() > kMaxSpots) found.resize(kMaxSpots);
  return found;
}

}  // namespace osprane::pipeline::dust
