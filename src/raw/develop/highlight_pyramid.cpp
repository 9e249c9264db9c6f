#include "raw/develop/highlight_pyramid.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "base/parallel.h"

namespace osprane::raw::highlight {
namespace {

template <std::size_t N>
const std::array<float, N>* cell_at(const Level<N>& level, std::size_t x, std::size_t y) {
  if (x >= level.width || y >= level.height) return nullptr;
  const std::size_t index = y * level.width + x;
  return index < level.cells.size() ? &level.cells[index] : nullptr;
}

}  // namespace

template <std::size_t N>
Level<N> pull(const Level<N>& fine) {
  Level<N> coarse;
  coarse.width = (fine.width + 1) / 2;
  coarse.height = (fine.height + 1) / 2;
  // Every cell is written below.
  coarse.cells = raster::PixelList<std::array<float, N>>::uninitialized(coarse.width * coarse.height);
  base::par_rows(std::span<std::array<float, N>>(coarse.cells), coarse.width,
                 [&](std::size_t y, std::span<std::array<float, N>> row) {
                   for (std::size_t x = 0; x < row.size(); ++x) {
                     std::array<float, N> sum{};
                     int count = 0;
                     const std::size_t fx[4] = {2 * x, 2 * x + 1, 2 * x, 2 * x + 1};
                     const std::size_t fy[4] = {2 * y, 2 * y, 2 * y + 1, 2 * y + 1};
                     for (int k = 0; k < 4; ++k) {
                       if (const auto* cell = cell_at(fine, fx[k], fy[k])) {
                         for (std::size_t c = 0; c < N; ++c) sum[c] += (*cell)[c];
                         ++count;
                       }
                     }
                     const float divisor = static_cast<float>(std::max(count, 1));
                     for (std::size_t c = 0; c < N; ++c) row[x][c] = sum[c] / divisor;
                   }
                 });
  return coarse;
}

template <std::size_t N>
std::vector<Level<N>> build_pyramid(Level<N> base) {
  std::vector<Level<N>> levels;
  levels.push_back(std::move(base));
  while (levels.back().width > 1 || levels.back().height > 1) levels.push_back(pull(levels.back()));
  return levels;
}

template <std::size_t N>
void push(std::vector<Level<N>>& levels, const std::array<float, N>& fallback,
          std::optional<base::FunctionRef<bool(std::size_t, std::size_t)>> keep) {
  if (levels.empty()) return;
  for (auto& cell : levels.back().cells) {
    const float w = cell[N - 1];
    if (w > 0.0f) {
      for (std::size_t c = 0; c + 1 < N; ++c) cell[c] = cell[c] / w;
    } else {
      cell = fallback;
    }
  }
  for (std::size_t k = levels.size() - 1; k-- > 0;) {
    const Level<N>& coarser = levels[k + 1];
    Level<N>& level = levels[k];
    const bool filter = keep.has_value() && k == 0;
    const std::vector<Tap> columns = column_taps(coarser, level.width, 2.0f);
    base::par_rows(std::span<std::array<float, N>>(level.cells), level.width,
                   [&](std::size_t y, std::span<std::array<float, N>> row) {
                     const Tap ty = tap(y, 2.0f, coarser.height);
                     for (std::size_t x = 0; x < row.size(); ++x) {
                       if (filter && !(*keep)(x, y)) continue;
                       const std::array<float, N> s = sample_at(coarser, columns[x], ty);
                       const float w = row[x][N - 1];
                       for (std::size_t c = 0; c + 1 < N; ++c) row[x][c] = (row[x][c] + 0.01f * s[c]) / (w + 0.01f);
                     }
                   });
  }
}

template Level<3> pull(const Level<3>&);
template Level<4> pull(const Level<4>&);
template std::vector<Level<3>> build_pyramid(Level<3>);
template std::vector<Level<4>> build_pyramid(Level<4>);
template void push(std::vector<Level<3>>&, const std::array<float, 3>&,
                   std::optional<base::FunctionRef<bool(std::size_t, std::size_t)>>);
template void push(std::vector<Level<4>>&, const std::array<float, 4>&,
                   std::optional<base::FunctionRef<bool(std::size_t, std::size_t)>>);

}  // namespace osprane::raw::highlight
