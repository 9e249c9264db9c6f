#include "inpaint/membrane.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "base/parallel.h"

namespace osprane::inpaint::membrane {
namespace {

// Holes this small, or planes this narrow, are solved by sweeps alone.
constexpr std::size_t kDirectHoles = 64;
constexpr std::size_t kDirectSide = 8;
constexpr float kDirectOmega = 1.85f;
constexpr std::uint32_t kDirectSweeps = 2000;
constexpr float kFineOmega = 1.7f;
constexpr std::uint32_t kFineSweeps = 30;
constexpr float kConverged = 0.00002f;
// Images with at least this many pixels fill their channels in parallel.
constexpr std::size_t kParallelPixels = 4096;

enum Neighbour : std::uint8_t { kLeft = 1, kRight = 2, kUp = 4, kDown = 8 };

struct HolePixel {
  std::uint32_t index;
  std::uint8_t neighbours;
};

}  // namespace

void sor(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask, std::span<float> plane,
         float omega, std::uint32_t max_sweeps) {
  std::vector<HolePixel> holes;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = y * width + x;
      if (!mask[i]) continue;
      std::uint8_t flags = 0;
      if (x > 0) flags |= kLeft;
      if (x + 1 < width) flags |= kRight;
      if (y > 0) flags |= kUp;
      if (y + 1 < height) flags |= kDown;
      holes.push_back({static_cast<std::uint32_t>(i), flags});
    }
  }
  for (std::uint32_t sweep = 0; sweep < max_sweeps; ++sweep) {
    float largest = 0.0f;
    for (const HolePixel& h : holes) {
      float sum = 0.0f;
      int count = 0;
      if (h.neighbours & kLeft) sum += plane[h.index - 1], ++count;
      if (h.neighbours & kRight) sum += plane[h.index + 1], ++count;
      if (h.neighbours & kUp) sum += plane[h.index - width], ++count;
      if (h.neighbours & kDown) sum += plane[h.index + width], ++count;
      if (count == 0) continue;
      const float mean = sum / static_cast<float>(count);
      const float change = (mean - plane[h.index]) * omega;
      plane[h.index] += change;
      const float size = std::fabs(change);
      if (size > largest) largest = size;  // a NaN change is ignored
    }
    if (largest < kConverged) break;
  }
}

void solve_rec(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask, std::span<float> plane,
               std::uint32_t depth) {
  const std::size_t n = width * height;
  std::size_t holes = 0, known = 0;
  double known_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i]) {
      ++holes;
    } else {
      ++known;
      known_sum += plane[i];
    }
  }
  if (holes == 0 || known == 0) return;
  if (depth >= kMaxDepth || width < kDirectSide || height < kDirectSide || holes <= kDirectHoles) {
    const auto mean = static_cast<float>(known_sum / static_cast<double>(known));
    for (std::size_t i = 0; i < n; ++i)
      if (mask[i]) plane[i] = mean;
    sor(width, height, mask, plane, kDirectOmega, kDirectSweeps);
    return;
  }
  const std::size_t cw = width - width / 2, ch = height - height / 2;
  std::vector<std::uint8_t> coarse_mask(cw * ch, 1);
  std::vector<float> coarse(cw * ch, 0.0f);
  for (std::size_t Y = 0; Y < ch; ++Y) {
    for (std::size_t X = 0; X < cw; ++X) {
      float sum = 0.0f;
      int count = 0;
      const std::size_t xs[4] = {2 * X, 2 * X + 1, 2 * X, 2 * X + 1};
      const std::size_t ys[4] = {2 * Y, 2 * Y, 2 * Y + 1, 2 * Y + 1};
      for (int k = 0; k < 4; ++k) {
        if (xs[k] >= width || ys[k] >= height) continue;
        const std::size_t i = ys[k] * width + xs[k];
        if (mask[i]) continue;
        sum += plane[i];
        ++count;
      }
      if (count > 0) {
        coarse_mask[Y * cw + X] = 0;
        coarse[Y * cw + X] = sum / static_cast<float>(count);
      }
    }
  }
  solve_rec(cw, ch, coarse_mask, coarse, depth + 1);
  const auto c = [&](std::size_t x, std::size_t y) { return coarse[y * cw + x]; };
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = y * width + x;
      if (!mask[i]) continue;
      const float sx = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(cw - 1));
      const float sy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(ch - 1));
      const auto x0 = static_cast<std::size_t>(sx), y0 = static_cast<std::size_t>(sy);
      const std::size_t x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      const float top = c(x0, y0) + (c(x1, y0) - c(x0, y0)) * fx;
      const float bottom = c(x0, y1) + (c(x1, y1) - c(x0, y1)) * fx;
      plane[i] = top + (bottom - top) * fy;
    }
  }
  sor(width, height, mask, plane, kFineOmega, kFineSweeps);
}

std::vector<float> membrane_fill(std::size_t width, std::size_t height, std::size_t channels,
                                 std::span<const float> pixels, std::span<const std::uint8_t> mask) {
  std::vector<float> out(pixels.begin(), pixels.end());
  const auto n = base::checked_mul(width, height);
  if (!n || mask.size() != *n || channels == 0) return out;
  const auto total = base::checked_mul(*n, channels);
  if (!total || pixels.size() != *total) return out;
  if (std::none_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; })) return out;
  const auto fill_channel = [&](std::size_t c) {
    std::vector<float> plane(*n);
    for (std::size_t i = 0; i < *n; ++i) plane[i] = mask[i] ? 0.0f : pixels[i * channels + c];
    solve_rec(width, height, mask, plane, 0);
    for (std::size_t i = 0; i < *n; ++i) out[i * channels + c] = plane[i];
  };
  if (*n < kParallelPixels) {
    for (std::size_t c = 0; c < channels; ++c) fill_channel(c);
  } else {
    base::parallel_ranges(channels, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) fill_channel(c);
    });
  }
  return out;
}

}  // namespace osprane::inpaint::membrane
