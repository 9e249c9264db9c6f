#include "raster/sample.h"

#include <cmath>
#include <cstdint>

namespace osprane::raster {
namespace {

// Clamp that lets a NaN through.
inline float clamp_keep_nan(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline std::int64_t clamp_index(std::int64_t i, std::int64_t last) { return i < 0 ? 0 : (i > last ? last : i); }

}  // namespace

Rgb sample_bilinear(const Image<Rgb>& image, float x, float y) {
  if (image.width == 0 || image.height == 0) return Rgb{0.0f, 0.0f, 0.0f};
  detail::checked_pixel_count(image, "sample_bilinear");
  const float fx = clamp_keep_nan(x, -1.0f, static_cast<float>(image.width) + 1.0f) - 0.5f;
  const float fy = clamp_keep_nan(y, -1.0f, static_cast<float>(image.height) + 1.0f) - 0.5f;
  const float floor_x = std::floor(fx);
  const float floor_y = std::floor(fy);
  // The clamp above keeps the floors within a few pixels of the image.
  const std::int64_t x0 = std::isnan(floor_x) ? 0 : static_cast<std::int64_t>(floor_x);
  const std::int64_t y0 = std::isnan(floor_y) ? 0 : static_cast<std::int64_t>(floor_y);
  const float tx = fx - floor_x;
  const float ty = fy - floor_y;
  const auto last_x = static_cast<std::int64_t>(image.width) - 1;
  const auto last_y = static_cast<std::int64_t>(image.height) - 1;
  const auto xa = static_cast<std::size_t>(clamp_index(x0, last_x));
  const auto xb = static_cast<std::size_t>(clamp_index(x0 + 1, last_x));
  const auto ya = static_cast<std::size_t>(clamp_index(y0, last_y));
  const auto yb = static_cast<std::size_t>(clamp_index(y0 + 1, last_y));
  const Rgb* px = image.pixels.data();
  const Rgb& p00 = px[ya * image.width + xa];
  const Rgb& p10 = px[ya * image.width + xb];
  const Rgb& p01 = px[yb * image.width + xa];
  const Rgb& p11 = px[yb * image.width + xb];
  Rgb out;
  for (int c = 0; c < 3; ++c) {
    const float top = (p10[c] - p00[c]) * tx + p00[c];
    const float bottom = (p11[c] - p01[c]) * tx + p01[c];
    out[c] = (bottom - top) * ty + top;
  }
  return out;
}

}  // namespace osprane::raster
