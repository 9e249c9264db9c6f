#include "raw/develop/xtrans.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/contract.h"
#include "base/numbers.h"
#include "base/parallel.h"

namespace osprane::raw::demosaic::xtrans {
namespace {

using raster::Rgb;

bool interior(std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  return x >= 2 && y >= 2 && x + 2 < w && y + 2 < h;
}

float border_green(const Mosaic& m, std::ptrdiff_t x, std::ptrdiff_t y) {
  std::array<float, kMaxMeanValues> found;
  for (int r = 1; r <= 2; ++r) {
    std::size_t n = 0;
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        if ((dx == 0 && dy == 0) || m.color(x + dx, y + dy) != kGreen) continue;
        found[n++] = m.sample(x + dx, y + dy);
      }
    }
    if (n > 0) return robust_mean(std::span<const float>(found.data(), n));
  }
  return m.sample(x, y);
}

// One neighbour's share of a colour-difference estimate.
struct Weighted {
  float sum = 0.0f;
  float total = 0.0f;
  void add(int dx, int dy, float sample, float green, float centre) {
    const auto q = static_cast<float>(dx * dx + dy * dy);
    const float w = 1.0f / (q * (std::fabs(green - centre) + 0.001f));
    sum += (sample - green) * w;
    total += w;
  }
  float value(float centre) const { return total > 0.0f ? sum / total + centre : centre; }
};

}  // namespace

Offsets Offsets::make(const Cfa& cfa) {
  Offsets out;
  out.width = std::max<std::size_t>(cfa.width, 1);
  out.height = std::max<std::size_t>(cfa.height, 1);
  const auto pw = static_cast<int>(out.width);
  const auto ph = static_cast<int>(out.height);
  out.green.resize(out.width * out.height);
  out.red_blue.resize(out.width * out.height);
  for (int cy = 0; cy < ph; ++cy) {
    for (int cx = 0; cx < pw; ++cx) {
      const auto cell = static_cast<std::size_t>(cy * pw + cx);
      auto colour = [&](int dx, int dy) {
        const int c = ((cx + dx) % pw + pw) % pw;
        const int r = ((cy + dy) % ph + ph) % ph;
        return cfa.cells[static_cast<std::size_t>(r * pw + c)];
      };
      for (int r = 1; r <= 2; ++r) {
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            if ((dx != 0 || dy != 0) && colour(dx, dy) == kGreen) out.green[cell][r - 1].push_back({dx, dy});
      }
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          if (colour(dx, dy) == kRed) out.red_blue[cell][0].push_back({dx, dy});
          if (colour(dx, dy) == kBlue) out.red_blue[cell][1].push_back({dx, dy});
        }
      }
    }
  }
  return out;
}

float robust_mean(std::span<const float> values) {
  base::require(!values.empty() && values.size() <= kMaxMeanValues, "robust_mean takes 1 to 24 values");
  std::array<float, kMaxMeanValues> sorted;
  std::copy(values.begin(), values.end(), sorted.begin());
  // Insertion sort: the lists are short and the anchor is all we need.
  for (std::size_t i = 1; i < values.size(); ++i) {
    const float v = sorted[i];
    std::size_t j = i;
    for (; j > 0 && base::total_order_less(v, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
    sorted[j] = v;
  }
  const float anchor = sorted[values.size() / 2];
  float weighted = 0.0f;
  float weights = 0.0f;
  for (float v : values) {
    const float w = 1.0f / (std::fabs(v - anchor) + 0.001f);
    weighted += v * w;
    weights += w;
  }
  return weighted / weights;
}

raster::PixelList<float> green(const Mosaic& m, const Offsets& offsets) {
  const std::size_t w = m.width;
  const std::size_t h = m.height;
  // Interior lists as index steps into the sample list: radius 1, else 2.
  std::vector<std::vector<std::ptrdiff_t>> steps(offsets.green.size());
  for (std::size_t cell = 0; cell < steps.size(); ++cell) {
    const auto& list = offsets.green[cell][0].empty() ? offsets.green[cell][1] : offsets.green[cell][0];
    for (const Offset& o : list) steps[cell].push_back(o.dy * static_cast<std::ptrdiff_t>(w) + o.dx);
  }
  raster::PixelList<float> plane(w * h);
  base::par_rows(std::span<float>(plane), w, [&](std::size_t y, std::span<float> row) {
    std::array<float, kMaxMeanValues> found;
    const std::size_t pattern_row = (y % offsets.height) * offsets.width;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t cell = pattern_row + x % offsets.width;
      const float* here = m.samples.data() + y * w + x;
      if (m.cfa.cells[cell] == kGreen) {
        row[x] = *here;
      } else if (interior(x, y, w, h)) {
        const auto& list = steps[cell];
        if (list.empty()) {
          row[x] = *here;
          continue;
        }
        for (std::size_t i = 0; i < list.size(); ++i) found[i] = here[list[i]];
        row[x] = robust_mean(std::span<const float>(found.data(), list.size()));
      } else {
        row[x] = border_green(m, static_cast<std::ptrdiff_t>(x), static_cast<std::ptrdiff_t>(y));
      }
    }
  });
  return plane;
}

raster::Image<Rgb> directional(const Mosaic& m, const Offsets& offsets, const raster::PixelList<float>& green) {
  const std::size_t w = m.width;
  const std::size_t h = m.height;
  base::require(green.size() == w * h, "the green plane must cover the mosaic");
  raster::Image<Rgb> out{raster::PixelList<Rgb>(w * h), w, h};
  const float* g = green.data();
  base::par_rows(std::span<Rgb>(out.pixels), w, [&](std::size_t y, std::span<Rgb> row) {
    const std::size_t pattern_row = (y % offsets.height) * offsets.width;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t cell = pattern_row + x % offsets.width;
      const std::uint8_t own = m.cfa.cells[cell];
      const std::size_t at = y * w + x;
      const float G = g[at];
      Rgb& px = row[x];
      px[kGreen] = G;
      const bool inside = interior(x, y, w, h);
      for (int side = 0; side < 2; ++side) {
        const std::uint8_t c = side == 0 ? kRed : kBlue;
        if (own == c) {
          px[c] = m.samples[at];
          continue;
        }
        Weighted est;
        if (inside) {
          for (const Offset& o : offsets.red_blue[cell][static_cast<std::size_t>(side)]) {
            const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) +
                                                            o.dy * static_cast<std::ptrdiff_t>(w) + o.dx);
            est.add(o.dx, o.dy, m.samples[n], g[n], G);
          }
        } else {
          const auto sx = static_cast<std::ptrdiff_t>(x);
          const auto sy = static_cast<std::ptrdiff_t>(y);
          for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
              if (m.color(sx + dx, sy + dy) != c) continue;
              const std::size_t n = mirror(sy + dy, h) * w + mirror(sx + dx, w);
              est.add(dx, dy, m.samples[n], g[n], G);
            }
          }
        }
        px[c] = est.value(G);
      }
    }
  });
  return out;
}

}  // namespace osprane::raw::demosaic::xtrans
