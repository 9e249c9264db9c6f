#include "raw/develop/highlight.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <vector>

#include "base/parallel.h"
#include "raw/develop/clipped_rebuild.h"
#include "raw/develop/highlight_pyramid.h"
#include "raw/develop/lanes.h"

namespace osprane::raw::highlight {
namespace {

using raster::Rgb;

// Brightness contrast limits of trusted sources: 2^0.15 and 2^0.4.
constexpr float kContrastStart = 1.1095694f;
constexpr float kContrastEnd = 1.319508f;

struct ClipTest {
  float threshold;
  std::span<const std::uint8_t> mask;  // empty: values only

  // Channel c of pixel p is clipped. NaN never counts as clipped.
  bool channel(const Rgb& v, std::size_t p, int c) const {
    return v[c] >= threshold || (!mask.empty() && ((mask[p] >> c) & 1) != 0);
  }
  Clipped channels(const Rgb& v, std::size_t p) const { return {channel(v, p, 0), channel(v, p, 1), channel(v, p, 2)}; }
  bool any(const Rgb& v, std::size_t p) const { return channel(v, p, 0) || channel(v, p, 1) || channel(v, p, 2); }
  bool masked(std::size_t p) const { return !mask.empty() && (mask[p] & 7) != 0; }
};

float max3(const Rgb& v) { return max_of(max_of(v[0], v[1]), v[2]); }

std::size_t count_clipped(const raster::Image<Rgb>& image, const ClipTest& clip) {
  std::atomic<std::size_t> total{0};
  const std::size_t n = image.width * image.height;
  base::parallel_ranges(n, [&](std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    for (std::size_t p = begin; p < end; ++p) count += clip.any(image.pixels[p], p) ? 1 : 0;
    total += count;
  });
  return total.load();
}

// The half-resolution analysis: sources of trusted colour, brightness and
// which cells lie next to clipping.
struct HalfGrid {
  std::size_t width = 0, height = 0;
  Level<3> sources;                       // red share x weight, blue share x weight, weight
  raster::PixelList<float> brightness;    // mean balanced brightness
  raster::PixelList<std::uint8_t> flags;  // the cell or its left or right neighbour holds a clipped pixel

  // Some cell of the 3 x 3 neighbourhood of (i, j) holds a clipped pixel.
  bool near(std::size_t i, std::size_t j) const {
    for (std::size_t r = j == 0 ? 0 : j - 1; r <= j + 1 && r < height; ++r)
      if (flags[r * width + i]) return true;
    return false;
  }
};

namespace lanes = demosaic::lanes;
using lanes::F4;
using lanes::I4;
constexpr std::size_t kCellLanes = lanes::kLanes;

// max_of, min_of and smoothstep above, lane by lane with the same results.
[[gnu::always_inline]] inline F4 max_lanes(F4 a, F4 b) { return lanes::select((b > a) | (a != a), b, a); }
[[gnu::always_inline]] inline F4 min_lanes(F4 a, F4 b) { return lanes::select((b < a) | (a != a), b, a); }
[[gnu::always_inline]] inline F4 smoothstep_lanes(F4 x) {
  // std::clamp(x, 0, 1): a NaN passes through.
  x = lanes::select(x < lanes::splat(0.0f), lanes::splat(0.0f), lanes::select(lanes::splat(1.0f) < x, lanes::splat(1.0f), x));
  return x * x * (lanes::splat(3.0f) - lanes::splat(2.0f) * x);
}

// The source analysis of four whole cells (i .. i + 3 of the row pair) at
// once, each lane doing exactly what the single-cell loop does for its cell:
// the same operations in the same order, a skipped pixel adding nothing.
void four_cells(const Rgb* const rows[2], std::size_t i, const Rgb& m, float t, std::array<float, 3>* sources,
                float* brightness, std::uint8_t* holds) {
  const F4 zero = lanes::splat(0.0f);
  const F4 threshold = lanes::splat(t), quarter = lanes::splat(0.25f * t);
  F4 red = zero, blue = zero, weight = zero, total = zero;
  I4 clipped = lanes::splat(std::int32_t{0});
  for (int r = 0; r < 2; ++r) {
    for (std::size_t dx = 0; dx < 2; ++dx) {
      F4 v[3];
      for (std::size_t l = 0; l < kCellLanes; ++l) {
        const Rgb& px = rows[r][2 * (i + l) + dx];
        v[0][l] = px[0];
        v[1][l] = px[1];
        v[2][l] = px[2];
      }
      const F4 b0 = max_lanes(lanes::splat(m[0]) * v[0], zero);
      const F4 b1 = max_lanes(lanes::splat(m[1]) * v[1], zero);
      const F4 b2 = max_lanes(lanes::splat(m[2]) * v[2], zero);
      const F4 s = (b0 + b1) + b2;
      total = total + s;
      const I4 over = (v[0] >= threshold) | (v[1] >= threshold) | (v[2] >= threshold);
      clipped |= over;
      const F4 x_max = max_lanes(max_lanes(v[0], v[1]), v[2]);
      const I4 use = ~over & (x_max > quarter) & (s > lanes::splat(1e-4f));
      if (!lanes::any(use)) continue;
      const F4 sigma = smoothstep_lanes((x_max / threshold - lanes::splat(0.25f)) / lanes::splat(0.35f));
      red = lanes::select(use, red + sigma * b0 / s, red);
      blue = lanes::select(use, blue + sigma * b2 / s, blue);
      weight = lanes::select(use, weight + sigma, weight);
    }
  }
  const F4 n = lanes::splat(4.0f);
  const F4 r = red / n, b = blue / n, wt = weight / n, bright = max_lanes(total / n, lanes::splat(1e-6f));
  for (std::size_t l = 0; l < kCellLanes; ++l) {
    sources[l] = {r[l], b[l], wt[l]};
    brightness[l] = bright[l];
    holds[l] = clipped[l] != 0;
  }
}

HalfGrid find_sources(const raster::Image<Rgb>& image, const Rgb& m, const ClipTest& clip) {
  const std::size_t w = image.width, h = image.height;
  HalfGrid grid;
  grid.width = (w + 1) / 2;
  grid.height = (h + 1) / 2;
  const std::size_t cells = grid.width * grid.height;
  // The first pass writes every cell of all three planes.
  grid.sources = Level<3>{raster::PixelList<std::array<float, 3>>::uninitialized(cells), grid.width, grid.height};
  grid.brightness = raster::PixelList<float>::uninitialized(cells);
  grid.flags = raster::PixelList<std::uint8_t>::uninitialized(cells);
  const float t = clip.threshold;

  // One cell of the grid: its four pixels (fewer at an odd edge) in order.
  auto cell = [&](std::size_t i, std::size_t j) {
    float red = 0.0f, blue = 0.0f, weight = 0.0f, total = 0.0f;
    int count = 0;
    bool clipped = false;
    for (std::size_t y = 2 * j; y < std::min(2 * j + 2, h); ++y) {
      for (std::size_t x = 2 * i; x < std::min(2 * i + 2, w); ++x) {
        const std::size_t p = y * w + x;
        const Rgb& v = image.pixels[p];
        const Rgb b = {m[0] * v[0], m[1] * v[1], m[2] * v[2]};
        const float s = (max_of(b[0], 0.0f) + max_of(b[1], 0.0f)) + max_of(b[2], 0.0f);
        total += s;
        ++count;
        if (clip.any(v, p)) {
          clipped = true;
          continue;
        }
        const float x_max = max3(v);
        if (x_max > 0.25f * t && s > 1e-4f) {
          const float sigma = smoothstep((x_max / t - 0.25f) / 0.35f);
          red += sigma * max_of(b[0], 0.0f) / s;
          blue += sigma * max_of(b[2], 0.0f) / s;
          weight += sigma;
        }
      }
    }
    const float n = static_cast<float>(count);
    const std::size_t k = j * grid.width + i;
    grid.sources.cells[k] = {red / n, blue / n, weight / n};
    grid.brightness[k] = max_of(total / n, 1e-6f);
    return clipped;
  };

  base::parallel_ranges(grid.height, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint8_t> holds(grid.width);
    for (std::size_t j = begin; j < end; ++j) {
      std::size_t i = 0;
      // Four whole cells at a time where no mask is consulted.
      if (clip.mask.empty() && 2 * j + 2 <= h) {
        const Rgb* rows[2] = {image.pixels.data() + 2 * j * w, image.pixels.data() + (2 * j + 1) * w};
        for (; 2 * (i + kCellLanes) <= w; i += kCellLanes)
          four_cells(rows, i, m, t, grid.sources.cells.data() + j * grid.width + i,
                     grid.brightness.data() + j * grid.width + i, holds.data() + i);
      }
      for (; i < grid.width; ++i) holds[i] = cell(i, j);
      for (std::size_t i = 0; i < grid.width; ++i) {
        grid.flags[j * grid.width + i] =
            (i > 0 && holds[i - 1]) || holds[i] || (i + 1 < grid.width && holds[i + 1]);
      }
    }
  });

  // Nothing next to clipping is trusted, and sources on edges and texture
  // (more than 0.15 stops of local brightness contrast) lose weight.
  auto weigh = [&grid](std::size_t i, std::size_t j, float f) {
    auto& cell = grid.sources.cells[j * grid.width + i];
    if (!(cell[2] > 0.0f)) return;
    if (grid.near(i, j)) {
      cell = {0.0f, 0.0f, 0.0f};
      return;
    }
    for (float& v : cell) v = v * f;
  };
  auto factor = [](float c, float lo, float hi) {
    const float ratio = max_of(c / lo, hi / c);
    return 1.0f - smoothstep((ratio - kContrastStart) / (kContrastEnd - kContrastStart));
  };
  // One cell with its neighbourhood read row by row, cells beyond the grid
  // left out.
  auto one_cell = [&](std::size_t i, std::size_t j) {
    const float c = grid.brightness[j * grid.width + i];
    float lo = c, hi = c;
    for (std::size_t r = j == 0 ? 0 : j - 1; r <= j + 1 && r < grid.height; ++r)
      for (std::size_t q = i == 0 ? 0 : i - 1; q <= i + 1 && q < grid.width; ++q) {
        lo = min_of(lo, grid.brightness[r * grid.width + q]);
        hi = max_of(hi, grid.brightness[r * grid.width + q]);
      }
    weigh(i, j, factor(c, lo, hi));
  };
  base::parallel_ranges(grid.height, [&](std::size_t begin, std::size_t end) {
    const std::size_t gw = grid.width;
    for (std::size_t j = begin; j < end; ++j) {
      std::size_t i = 0;
      // Inside the grid, four cells at a time: the same neighbourhood in the
      // same order, lane by lane.
      if (j > 0 && j + 1 < grid.height && gw > kCellLanes + 1) {
        one_cell(0, j);
        const float* rows[3] = {grid.brightness.data() + (j - 1) * gw, grid.brightness.data() + j * gw,
                                grid.brightness.data() + (j + 1) * gw};
        for (i = 1; i + kCellLanes + 1 <= gw; i += kCellLanes) {
          const F4 c = lanes::load(rows[1] + i);
          F4 lo = c, hi = c;
          for (const float* row : rows)
            for (std::size_t q = i - 1; q <= i + 1; ++q) {
              const F4 b = lanes::load(row + q);
              lo = min_lanes(lo, b);
              hi = max_lanes(hi, b);
            }
          const F4 ratio = max_lanes(c / lo, hi / c);
          const F4 f = lanes::splat(1.0f) - smoothstep_lanes((ratio - lanes::splat(kContrastStart)) /
                                                              lanes::splat(kContrastEnd - kContrastStart));
          for (std::size_t l = 0; l < kCellLanes; ++l) weigh(i + l, j, f[l]);
        }
      }
      for (; i < gw; ++i) one_cell(i, j);
    }
  });
  return grid;
}

// The balanced colour of nearly clipped pixels outside the clipped zone, per
// 4 x 4 block, weighted toward those closest to clipping.
Level<4> rim_image(const raster::Image<Rgb>& image, const Rgb& m, const ClipTest& clip, const HalfGrid& grid) {
  const std::size_t w = image.width, h = image.height;
  Level<4> rim;
  rim.width = (w + 3) / 4;
  rim.height = (h + 3) / 4;
  // Every cell is written below.
  rim.cells = raster::PixelList<std::array<float, 4>>::uninitialized(rim.width * rim.height);
  const float t = clip.threshold;
  base::par_rows(std::span<std::array<float, 4>>(rim.cells), rim.width,
                 [&](std::size_t by, std::span<std::array<float, 4>> row) {
                   for (std::size_t bx = 0; bx < row.size(); ++bx) {
                     std::array<float, 4> sum{};
                     int count = 0;
                     for (std::size_t y = 4 * by; y < std::min(4 * by + 4, h); ++y) {
                       for (std::size_t x = 4 * bx; x < std::min(4 * bx + 4, w); ++x) {
                         ++count;
                         const std::size_t p = y * w + x;
                         const Rgb& v = image.pixels[p];
                         const float q = max3(v) / t;
                         if (!(q >= 0.85f && q < 1.0f) || grid.near(x / 2, y / 2)) continue;
                         if (!(v[0] < t && v[1] < t && v[2] < t) || clip.masked(p)) continue;
                         const float u = (q - 0.85f) / 0.15f;
                         const float p4 = (u * u) * (u * u);
                         for (int c = 0; c < 3; ++c) sum[c] += p4 * (m[c] * v[c]);
                         sum[3] += p4;
                       }
                     }
                     const float n = static_cast<float>(count);
                     for (int c = 0; c < 4; ++c) row[bx][c] = sum[c] / n;
                   }
                 });
  return rim;
}

std::size_t rebuild_clipped(raster::Image<Rgb>& image, const Rgb& m, const Rgb& neutral, const ClipTest& clip) {
  const std::size_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return 0;
  const std::size_t found = count_clipped(image, clip);
  if (found == 0) return 0;

  Rgb n = neutral;
  if (!std::all_of(n.begin(), n.end(), [](float c) { return std::isfinite(c) && c >= 0.0625f && c <= 16.0f; }))
    n = {1.0f, 1.0f, 1.0f};
  const float n_sum = (n[0] + n[1]) + n[2];
  const Rgb shares = {n[0] / n_sum, n[1] / n_sum, n[2] / n_sum};

  HalfGrid grid = find_sources(image, m, clip);
  auto near = [&grid](std::size_t i, std::size_t j) { return grid.near(i, j); };

  std::vector<Level<3>> chroma = build_pyramid(std::move(grid.sources));
  push(chroma, {shares[0], shares[2], 0.0f}, base::FunctionRef<bool(std::size_t, std::size_t)>(near));

  // Coverage: the best mean source weight over scales up to a quarter of
  // the longer side, 0.05 or more counting as full.
  const std::size_t levels = chroma.size();
  std::size_t top = levels - 1;
  const float longer = static_cast<float>(std::max(w, h)) * 0.125f;
  for (std::size_t k = 0; k < levels; ++k) {
    if (longer <= std::ldexp(1.0f, static_cast<int>(k))) {
      top = k;
      break;
    }
  }
  Level<3>& base = chroma[0];
  std::vector<std::vector<Tap>> coverage_columns(std::min(top + 1, levels));
  for (std::size_t k = 1; k < coverage_columns.size(); ++k)
    coverage_columns[k] = column_taps(chroma[k], base.width, std::ldexp(1.0f, static_cast<int>(k)));
  base::par_rows(std::span<std::array<float, 3>>(base.cells), base.width,
                 [&](std::size_t j, std::span<std::array<float, 3>> row) {
                   std::array<Tap, 64> rows;  // a side below 2^64 has at most 64 levels
                   for (std::size_t k = 1; k < coverage_columns.size(); ++k)
                     rows[k] = tap(j, std::ldexp(1.0f, static_cast<int>(k)), chroma[k].height);
                   for (std::size_t i = 0; i < row.size(); ++i) {
                     if (!grid.near(i, j)) continue;
                     float coverage = 0.0f;
                     for (std::size_t k = 1; k < coverage_columns.size(); ++k) {
                       const float wk = sample_at(chroma[k], coverage_columns[k][i], rows[k])[2];
                       coverage = max_of(coverage, smoothstep(wk / 0.05f));
                       if (coverage >= 1.0f) break;
                     }
                     row[i][2] = coverage;
                   }
                 });

  std::optional<std::vector<Level<4>>> rim;
  {
    std::vector<Level<4>> pyramid = build_pyramid(rim_image(image, m, clip, grid));
    push(pyramid, {0.0f, 0.0f, 0.0f, 0.0f});
    if (pyramid.back().cells[0][3] > 0.0f) rim = std::move(pyramid);
  }

  Evidence evidence{m, n, shares, clip.threshold, {}, std::nullopt};
  const std::vector<Tap> chroma_columns = column_taps(chroma[0], w, 2.0f);
  const std::vector<Tap> rim_columns = rim ? column_taps((*rim)[0], w, 4.0f) : std::vector<Tap>{};
  base::par_rows(std::span<Rgb>(image.pixels.data(), w * h), w, [&](std::size_t y, std::span<Rgb> row) {
    Evidence e = evidence;
    const Tap chroma_row = tap(y, 2.0f, chroma[0].height);
    const Tap rim_row = rim ? tap(y, 4.0f, (*rim)[0].height) : Tap{};
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::size_t p = y * w + x;
      if (!clip.any(row[x], p)) continue;
      e.chroma = sample_at(chroma[0], chroma_columns[x], chroma_row);
      if (rim) {
        const auto r = sample_at((*rim)[0], rim_columns[x], rim_row);
        e.rim = Rgb{r[0], r[1], r[2]};
      }
      row[x] = rebuild_pixel(row[x], clip.channels(row[x], p), e);
    }
  });
  return found;
}

}  // namespace

std::size_t reconstruct_with(raster::Image<Rgb>& image, const Rgb& multipliers, const Rgb& neutral, float threshold) {
  return rebuild_clipped(image, multipliers, neutral, ClipTest{threshold, {}});
}

std::size_t reconstruct_masked(raster::Image<Rgb>& image, const Rgb& multipliers, const Rgb& neutral,
                               std::span<const std::uint8_t> mask, float threshold) {
  if (mask.size() != image.width * image.height) return reconstruct_with(image, multipliers, neutral, threshold);
  return rebuild_clipped(image, multipliers, neutral, ClipTest{threshold, mask});
}

}  // namespace osprane::raw::highlight
