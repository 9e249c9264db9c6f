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
  coarse.cells.assign(coarse.width * coarse.height, std::array<float, N>{});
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
    base::par_rows(std::span<std::array<float, N>>(level.cells), level.width,
                   [&](std::size_t y, std::span<std::array<float, N>> row) {
                     for (std::size_t x = 0; x < row.size(); ++x) {
                       if (filter && !(*keep)(x, y)) continue;
                       const std::array<float, N> s = sample(coarser, x, y, 2.0f);
                       const float w = row[x][N - 1];
                       for (std::size_t c = 0; c + 1 < N; ++c) row[x][c] = (row[x][c] + 0.01f * s[c]) / (w + 0.01f);
                     }
                   });
  }
}

template <std::size_t N>
std::array<float, N> sample(const Level<N>& level, std::size_t x, std::size_t y, float scale) {
  const float last_x = static_cast<float>(std::max<std::size_t>(level.width, 1) - 1);
  const float last_y = static_cast<float>(std::max<std::size_t>(level.height, 1) - 1);
  float fx = (static_cast<float>(x) + 0.5f) / scale - 0.5f;
  float fy = (static_cast<float>(y) + 0.5f) / scale - 0.5f;
  fx = std::clamp(fx, 0.0f, last_x);
  fy = std::clamp(fy, 0.0f, last_y);
  const float floor_x = std::floor(fx), floor_y = std::floor(fy);
  const auto x0 = static_cast<std::size_t>(floor_x), y0 = static_cast<std::size_t>(floor_y);
  const std::size_t x1 = std::min(x0 + 1, static_cast<std::size_t>(last_x));
  const std::size_t y1 = std::min(y0 + 1, static_cast<std::size_t>(last_y));
  auto read = [&](std::size_t cx, std::size_t cy) {
    const std::size_t index = cy * level.width + cx;
    return index < level.cells.size() ? level.cells[index] : std::array<float, N>{};
  };
  const auto c00 = read(x0, y0), c10 = read(x1, y0), c01 = read(x0, y1), c11 = read(x1, y1);
  const float a = fx - floor_x, b = fy - floor_y;
  std::array<float, N> out;
  for (std::size_t c = 0; c < N; ++c) {
    const float top = c00[c] + (c10[c] - c00[c]) * a;
    const float bottom = c01[c] + (c11[c] - c01[c]) * a;
    out[c] = top + (bottom - top) * b;
  }
  return out;
}

template Level<3> pull(const Level<3>&);
template Level<4> pull(const Level<4>&);
template std::vector<Level<3>> build_pyramid(Level<3>);
template std::vector<Level<4>> build_pyramid(Level<4>);
template void push(std::vector<Level<3>>&, const std::array<float, 3>&,
                   std::optional<base::FunctionRef<bool(std::size_t, std::size_t)>>);
template void push(std::vector<Level<4>>&, const std::array<float, 4>&,
                   std::optional<base::FunctionRef<bool(std::size_t, std::size_t)>>);
template std::array<float, 3> sample(const Level<3>&, std::size_t, std::size_t, float);
template std::array<float, 4> sample(const Level<4>&, std::size_t, std::size_t, float);

}  // namespace osprane::raw::highlight
