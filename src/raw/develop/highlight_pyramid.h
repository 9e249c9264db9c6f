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

namespace osprane::raw::highlight {

template <std::size_t N>
struct Level {
  std::vector<std::array<float, N>> cells;  // row after row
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

// The bilinear read of `level` at the position of pixel (x, y) of an image
// `scale` times finer; cells beyond the list read as zeros. Inline: the
// rebuild reads it for every clipped pixel.
template <std::size_t N>
std::array<float, N> sample(const Level<N>& level, std::size_t x, std::size_t y, float scale) {
  const float last_x = static_cast<float>(std::max<std::size_t>(level.width, 1) - 1);
  const float last_y = static_cast<float>(std::max<std::size_t>(level.height, 1) - 1);
  const float fx = std::clamp((static_cast<float>(x) + 0.5f) / scale - 0.5f, 0.0f, last_x);
  const float fy = std::clamp((static_cast<float>(y) + 0.5f) / scale - 0.5f, 0.0f, last_y);
  const float floor_x = std::floor(fx), floor_y = std::floor(fy);
  const auto x0 = static_cast<std::size_t>(floor_x), y0 = static_cast<std::size_t>(floor_y);
  const std::size_t x1 = std::min(x0 + 1, static_cast<std::size_t>(last_x));
  const std::size_t y1 = std::min(y0 + 1, static_cast<std::size_t>(last_y));
  const std::array<float, N> zero{};
  auto read = [&](std::size_t cx, std::size_t cy) -> const std::array<float, N>& {
    const std::size_t index = cy * level.width + cx;
    return index < level.cells.size() ? level.cells[index] : zero;
  };
  const auto& c00 = read(x0, y0);
  const auto& c10 = read(x1, y0);
  const auto& c01 = read(x0, y1);
  const auto& c11 = read(x1, y1);
  const float a = fx - floor_x, b = fy - floor_y;
  std::array<float, N> out;
  for (std::size_t c = 0; c < N; ++c) {
    const float top = c00[c] + (c10[c] - c00[c]) * a;
    const float bottom = c01[c] + (c11[c] - c01[c]) * a;
    out[c] = top + (bottom - top) * b;
  }
  return out;
}

}  // namespace osprane::raw::highlight
