#include "pipeline/analysis/cull.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numbers.h"
#include "color/spaces.h"
#include "pipeline/output.h"

namespace osprane::pipeline::cull {
namespace {

constexpr std::size_t TILE = 16;

std::size_t thumb_side(std::size_t side, double scale) {
  const auto s = static_cast<std::size_t>(base::round_half_away(static_cast<double>(side) * scale));
  return std::max(s, THUMB_MIN_SIDE);
}

}  // namespace

raster::Image<float> luma(const raster::Image<raster::Rgb>& source) {
  const std::size_t w = std::max<std::size_t>(source.width, 1);
  const std::size_t h = std::max<std::size_t>(source.height, 1);
  const double s = std::min(static_cast<double>(THUMB_LONG_SIDE) / static_cast<double>(std::max(w, h)), 1.0);
  const std::size_t tw = thumb_side(w, s), th = thumb_side(h, s);
  raster::Image<float> out{raster::PixelList<float>::uninitialized(tw * th), tw, th};
  const bool empty = source.pixels.size() < source.width * source.height || source.width == 0 || source.height == 0;
  const output::OutputTrc srgb = output::OutputTrc::srgb();
  raster::par_rows(out.pixels, tw, [&](std::size_t i, std::span<float> row) {
    const std::size_t r0 = h * i / th;
    const std::size_t r1 = std::min(std::max(h * (i + 1) / th, r0 + 1), h);
    for (std::size_t j = 0; j < tw; ++j) {
      if (empty) {
        row[j] = 0.0f;
        continue;
      }
      const std::size_t c0 = w * j / tw;
      const std::size_t c1 = std::min(std::max(w * (j + 1) / tw, c0 + 1), w);
      double sum = 0.0;
      for (std::size_t y = r0; y < r1; ++y) {
        const raster::Rgb* p = source.pixels.data() + y * w;
        for (std::size_t x = c0; x < c1; ++x) sum += color::luminance_2020(p[x]);
      }
      const auto mean = static_cast<float>(sum / static_cast<double>((r1 - r0) * (c1 - c0)));
      row[j] = srgb.encode(mean);
    }
  });
  return out;
}

namespace {

float sharpness_of_luma(const raster::Image<float>& l) {
  const std::size_t w = l.width, h = l.height;
  const std::size_t inner_w = w - 2, inner_h = h - 2;
  const std::size_t tiles_x = (inner_w + TILE - 1) / TILE, tiles_y = (inner_h + TILE - 1) / TILE;
  std::vector<float> energy(tiles_x * tiles_y);
  base::par_rows(std::span<float>(energy), tiles_x, [&](std::size_t ty, std::span<float> row) {
    for (std::size_t tx = 0; tx < row.size(); ++tx) {
      const std::size_t y0 = 1 + ty * TILE, y1 = std::min(y0 + TILE, h - 1);
      const std::size_t x0 = 1 + tx * TILE, x1 = std::min(x0 + TILE, w - 1);
      float sum = 0.0f;
      for (std::size_t y = y0; y < y1; ++y) {
        const float* up = l.pixels.data() + (y - 1) * w;
        const float* mid = up + w;
        const float* down = mid + w;
        for (std::size_t x = x0; x < x1; ++x) {
          const float d = 4.0f * mid[x] - mid[x - 1] - mid[x + 1] - up[x] - down[x];
          sum += d * d;
        }
      }
      row[tx] = sum / static_cast<float>((y1 - y0) * (x1 - x0));
    }
  });
  const std::size_t n = energy.size();
  const auto rank = std::min(n - 1, static_cast<std::size_t>(0.9f * static_cast<float>(n)));
  std::nth_element(energy.begin(), energy.begin() + static_cast<std::ptrdiff_t>(rank), energy.end(),
                   [](float a, float b) { return base::total_order_less(a, b); });
  return 100.0f * (1.0f - std::exp(-energy[rank] / 0.012f));
}

Signature signature_of_luma(const raster::Image<float>& l) {
  const std::size_t w = l.width, h = l.height;
  Signature sig{};
  for (std::size_t i = 0; i < SIGNATURE_SIZE; ++i) {
    const std::size_t r = i / 8, c = i % 8;
    const std::size_t y0 = r * h / 8, y1 = (r + 1) * h / 8;
    const std::size_t x0 = c * w / 8, x1 = (c + 1) * w / 8;
    double sum = 0.0;
    for (std::size_t y = y0; y < y1; ++y)
      for (std::size_t x = x0; x < x1; ++x) sum += l.pixels[y * w + x];
    sig[i] = static_cast<float>(sum / static_cast<double>((y1 - y0) * (x1 - x0)));
  }
  double total = 0.0;
  for (float v : sig) total += v;
  const auto mean = static_cast<float>(total * (1.0 / 64.0));
  float squares = 0.0f;
  for (float& v : sig) {
    v -= mean;
    squares += v * v;
  }
  const float length = std::max(std::sqrt(squares), 1e-6f);
  for (float& v : sig) v /= length;
  return sig;
}

}  // namespace

float sharpness(const raster::Image<raster::Rgb>& source) { return sharpness_of_luma(luma(source)); }

float clipped(const raster::Image<raster::Rgb>& source) {
  const std::size_t n = std::min(source.pixels.size(), source.width * source.height);
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const raster::Rgb& p = source.pixels[i];
    const bool high = p[0] >= 0.985f || p[1] >= 0.985f || p[2] >= 0.985f;
    const bool low = p[0] <= 0.002f && p[1] <= 0.002f && p[2] <= 0.002f;
    count += high || low;
  }
  return static_cast<float>(count) / static_cast<float>(std::max<std::size_t>(n, 1));
}

Signature signature(const raster::Image<raster::Rgb>& source) { return signature_of_luma(luma(source)); }

Measures measure(const raster::Image<raster::Rgb>& source) {
  const raster::Image<float> l = luma(source);
  return Measures{sharpness_of_luma(l), clipped(source), signature_of_luma(l)};
}

float similarity(const Signature& a, const Signature& b) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < SIGNATURE_SIZE; ++i) sum += a[i] * b[i];
  return std::clamp(sum, -1.0f, 1.0f);
}

}  // namespace osprane::pipeline::cull
