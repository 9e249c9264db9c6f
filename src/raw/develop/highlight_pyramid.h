// The push-pull pyramid that carries colour from where it is known into
// where it is not, for highlight reconstruction. Each cell holds N - 1
// colour values and a weight (last): weight-multiplied sums before the
// push, plain colours after it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/function_ref.h"
#include "raster/pixel_list.h"

namespace osprane::raw::highlight {

template <std::size_t N>
struct Level {
  // Row after row. A pixel list: the planes are large, and each pass
  // faults its own rows in on the pool instead of one thread zeroing them.
  raster::PixelList<std::array<float, N>> cells;
  std::size_t width = 0;
  std::size_t height = 0;

  friend bool operator==(const Level&, const Level&) = default;
};

// The next coarser level: ceil(width / 2) x ceil(height / 2), each cell the
// mean of the (up to four) finer cells it covers, weights included.
template <std::size_t N>
Level<N> pull(const Level<N>& level);

// The base and its pulls, finest first, ending with the first 1 x 1 level.
template <std::size_t N>
std::vector<Level<N>> build_pyramid(Level<N> base);

// Fills a pyramid in place from the top down: the top level's colours are
// divided by their weights (cells without positive weight become
// `fallback`, weight included); every finer cell then becomes
// (own + 0.01 * coarser colour) / (weight + 0.01), its weight kept. At level
// 0, cells for which `keep` returns false are left as pulled. `keep` may be
// called from several threads at once.
template <std::size_t N>
void push(std::vector<Level<N>>& levels, const std::array<float, N>& fallback,
          std::optional<base::FunctionRef<bool(std::size_t, std::size_t)>> keep = std::nullopt);

// Where the bilinear read of pixel coordinate v of an image `scale` times
// finer falls on a side of `size` cells: the two cells and the weight of
// the second. Rows and columns are independent, so a pass can work them out
// once per row and once per column.
struct Tap {
  std::size_t first = 0, second = 0;
  float weight = 0.0f;
};

[[gnu::always_inline]] inline Tap tap(std::size_t v, float scale, std::size_t size) {
  const float last = static_cast<float>(std::max<std::size_t>(size, 1) - 1);
  const float f = std::clamp((static_cast<float>(v) + 0.5f) / scale - 0.5f, 0.0f, last);
  const float floor_f = std::floor(f);
  const auto first = static_cast<std::size_t>(floor_f);
  return {first, std::min(first + 1, static_cast<std::size_t>(last)), f - floor_f};
}

// The bilinear read of `level` between the cells of two taps; cells beyond
// the list read as zeros.
template <std::size_t N>
[[gnu::always_inline]] inline std::array<float, N> sample_at(const Level<N>& level, const Tap& tx, const Tap& ty) {
  const std::array<float, N> zero{};
  auto read = [&](std::size_t cx, std::size_t cy) -> const std::array<float, N>& {
    const std::size_t index = cy * level.width + cx;
    return index < level.cells.size() ? level.cells[index] : zero;
  };
  const auto& c00 = read(tx.first, ty.first);
  const auto& c10 = read(tx.second, ty.first);
  const auto& c01 = read(tx.first, ty.second);
  const auto& c11 = read(tx.second, ty.second);
  const float a = tx.weight, b = ty.weight;
  std::array<float, N> out;
  for (std::size_t c = 0; c < N; ++c) {
    const float top = c00[c] + (c10[c] - c00[c]) * a;
    const float bottom = c01[c] + (c11[c] - c01[c]) * a;
    out[c] = top + (bottom - top) * b;
  }
  return out;
}

// The taps of every column of an image `scale` times finer than `level`
// and `width` pixels wide.
template <std::size_t N>
std::vector<Tap> column_taps(const Level<N>& level, std::size_t width, float scale) {
  std::vector<Tap> taps(width);
  for (std::size_t x = 0; x < width; ++x) taps[x] = tap(x, scale, level.width);
  return taps;
}

// The bilinear read of `level` at the position of pixel (x, y) of an image
// `scale` times finer; cells beyond the list read as zeros.
template <std::size_t N>
std::array<float, N> sample(const Level<N>& level, std::size_t x, std::size_t y, float scale) {
  return sample_at(level, tap(x, scale, level.width), tap(y, scale, level.height));
}

}  // namespace osprane::raw::highlight
