#include "raw/develop/wb_estimate.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "raw/containers/tiffraw.h"
#include "raw/preview.h"

namespace osprane::raw::wb_estimate {
namespace {

// The active columns of row y as [first, end), or nothing when they reach
// past the samples.
std::optional<std::pair<std::size_t, std::size_t>> active_row(const RawMosaic& m, std::size_t y) {
  const std::size_t first = m.left;
  const std::size_t end = std::min(m.left + m.active_width, m.width);
  if (first >= end) return std::pair<std::size_t, std::size_t>{first, first};
  const auto last = base::checked_add(base::checked_mul(y, m.width).value_or(SIZE_MAX), end);
  if (!last || *last > m.samples.size()) return std::nullopt;
  return std::pair<std::size_t, std::size_t>{first, end};
}

bool in_range(double v) { return std::isfinite(v) && v >= 0.1 && v <= 10.0; }

}  // namespace

std::uint8_t RawMosaic::color(std::size_t x, std::size_t y) const {
  const std::uint8_t cell = cfa.cells[(y % cfa.height) * cfa.width + x % cfa.width];
  return std::min<std::uint8_t>(cell, kBlue);
}

float RawMosaic::black_at(std::size_t x, std::size_t y) const {
  const std::size_t rows = std::max<std::size_t>(black.repeat_rows, 1);
  const std::size_t cols = std::max<std::size_t>(black.repeat_cols, 1);
  const std::size_t index = (y % rows) * cols + x % cols;
  const float pattern = index < black.values.size() ? black.values[index] : 0.0f;
  const float column = x < black.column_deltas.size() ? black.column_deltas[x] : 0.0f;
  const float row = y < black.row_deltas.size() ? black.row_deltas[y] : 0.0f;
  return (pattern + column) + row;
}

std::optional<Multipliers> gains(double r, double b) {
  if (!in_range(r) || !in_range(b)) return std::nullopt;
  return Multipliers{static_cast<float>(r), 1.0f, static_cast<float>(b)};
}

std::optional<double> median(std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end(), [](double a, double b) { return base::total_order_less(a, b); });
  return values[values.size() / 2];
}

std::vector<CellMeans> cell_means(const std::vector<Cell>& cells) {
  std::vector<CellMeans> out(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for (int c = 0; c < 3; ++c)
      out[i].means[c] = cells[i].counts[c] == 0 ? 0.0 : cells[i].sums[c] / static_cast<double>(cells[i].counts[c]);
    out[i].clipped = cells[i].clipped;
  }
  return out;
}

std::optional<Multipliers> from_rgb(std::span<const std::uint8_t> rgb, std::size_t w, std::size_t h,
                                    const RawMosaic& m) {
  const auto pixels = base::checked_mul<std::uint64_t>(w, h);
  if (!pixels || *pixels > kMaxPreviewPixels || rgb.size() / 3 < *pixels) return std::nullopt;
  const double sensor_aspect =
      static_cast<double>(m.active_width) / static_cast<double>(std::max<std::size_t>(m.active_height, 1));
  const double preview_aspect = static_cast<double>(w) / static_cast<double>(h);
  if (std::fabs(sensor_aspect / preview_aspect - 1.0) > 0.03) return std::nullopt;
  if (w == 0 || h == 0 || w - 1 >= m.active_width || h - 1 >= m.active_height || m.width == 0) return std::nullopt;

  std::vector<Cell> cells(static_cast<std::size_t>(*pixels));
  for (std::size_t y = m.top; y < m.top + m.active_height; ++y) {
    const auto row = active_row(m, y);
    if (!row) return std::nullopt;
    const std::size_t cell_row = ((y - m.top) * h) / m.active_height;
    const std::uint16_t* samples = m.samples.data() + y * m.width;
    for (std::size_t x = row->first; x < row->second; ++x) {
      const std::size_t index = cell_row * w + ((x - m.left) * w) / m.active_width;
      if (index >= cells.size()) return std::nullopt;
      Cell& cell = cells[index];
      const std::uint16_t value = samples[x];
      if (m.clipped(value)) cell.clipped = true;
      const std::uint8_t c = m.color(x, y);
      cell.sums[c] += static_cast<double>(value) - static_cast<double>(m.black_at(x, y));
      ++cell.counts[c];
    }
  }
  const std::vector<CellMeans> means = cell_means(cells);
  std::vector<double> red_ratios, blue_ratios;
  for (std::size_t k = 0; k < means.size(); ++k) {
    const std::uint8_t* px = rgb.data() + 3 * k;
    const int hi = std::max({px[0], px[1], px[2]});
    const int lo = std::min({px[0], px[1], px[2]});
    if (hi - lo > 11 || hi > 240 || lo < 30) continue;
    const CellMeans& cell = means[k];
    if (cell.clipped || !(cell.means[0] > 1.0 && cell.means[1] > 1.0 && cell.means[2] > 1.0)) continue;
    red_ratios.push_back(cell.means[1] / cell.means[0]);
    blue_ratios.push_back(cell.means[1] / cell.means[2]);
  }
  if (red_ratios.size() < kMinGreyPixels) return std::nullopt;
  const auto r = median(red_ratios);
  const auto b = median(blue_ratios);
  if (!r || !b) return std::nullopt;
  return gains(*r, *b);
}

std::optional<Multipliers> grey_world(const RawMosaic& m) {
  std::array<double, 3> sums{};
  std::array<std::uint64_t, 3> counts{};
  for (std::size_t y = m.top; y < m.top + m.active_height; ++y) {
    const std::size_t first = m.left;
    const std::size_t end = std::min(m.left + m.active_width, m.width);
    for (std::size_t x = first; x < end; ++x) {
      const std::size_t at = y * m.width + x;
      if (at >= m.samples.size()) break;
      const std::uint16_t value = m.samples[at];
      if (m.clipped(value)) continue;
      const std::uint8_t c = m.color(x, y);
      sums[c] += std::max(static_cast<double>(value) - static_cast<double>(m.black_at(x, y)), 0.0);
      ++counts[c];
    }
  }
  if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) return std::nullopt;
  const double r = sums[0] / static_cast<double>(counts[0]);
  const double g = sums[1] / static_cast<double>(counts[1]);
  const double b = sums[2] / static_cast<double>(counts[2]);
  if (r <= 0.0 || g <= 0.0 || b <= 0.0) return std::nullopt;
  return gains(g / r, g / b);
}

std::optional<Multipliers> as_shot_rgb(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                                       const RawMosaic& mosaic) {
  if (auto estimate = from_rgb(rgb, width, height, mosaic)) return estimate;
  return grey_world(mosaic);
}

std::optional<Multipliers> as_shot(io::Bytes file, const RawMosaic& mosaic) {
  if (const auto jpeg = preview::preview_covering(file, false, 0)) {
    // A preview larger than the active area is never used, so none is
    // decoded beyond it.
    const auto limit = [](std::size_t v) {
      return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX));
    };
    const auto decoded = tiffraw::lossy_jpeg_within(*jpeg, 3, limit(mosaic.active_width), limit(mosaic.active_height));
    if (decoded && decoded->components == 3) {
      if (auto estimate = from_rgb(decoded->pixels, decoded->width, decoded->height, mosaic)) return estimate;
    }
  }
  return grey_world(mosaic);
}

}  // namespace osprane::raw::wb_estimate
