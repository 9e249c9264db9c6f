// The push-pull pyramid that carries colour from where it is known into
// where it is not, for highlight reconstruction. Each cell holds N - 1
// colour values and a weight (last): weight-multiplied sums before the
// push, plain colours after it.
#pragma once

#include <array>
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
// `scale` times finer; cells beyond the list read as zeros.
template <std::size_t N>
std::array<float, N> sample(const Level<N>& level, std::size_t x, std::size_t y, float scale);

}  // namespace osprane::raw::highlight
