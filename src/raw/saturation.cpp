#include "raw/saturation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numbers.h"
#include "base/parallel.h"

namespace osprane::raw {
namespace {

constexpr std::size_t kBins = 65536;
// The histogram is gathered in this many bands of rows at once.
constexpr std::size_t kBands = 8;

inline std::size_t colour_of(const Cfa& cfa, std::size_t x, std::size_t y) {
  return std::min<std::size_t>(cfa.cells[(y % cfa.height) * cfa.width + (x % cfa.width)], 2);
}

struct Levels {
  double white;
  double black;
};

// The levels when the image suits the search, else nothing.
std::optional<Levels> suitable(const RawImage& image) {
  const U16Samples* samples = image.data.u16();
  if (!samples || !image.cfa || image.samples_per_pixel != 1) return std::nullopt;
  const Cfa& cfa = *image.cfa;
  if (cfa.width < 1 || cfa.width > kMaxCfaSide || cfa.height < 1 || cfa.height > kMaxCfaSide ||
      cfa.cells.size() != cfa.width * cfa.height) {
    return std::nullopt;
  }
  const auto count = base::checked_mul(image.width, image.height);
  if (!count || *count != samples->size()) return std::nullopt;
  const double white = image.white.empty() ? 65535.0 : static_cast<double>(image.white.front());
  const double black = static_cast<double>(image.black.mean());
  if (!std::isfinite(white) || !(white > black) || white > 65535.0 || !std::isfinite(black) || black < 0.0) {
    return std::nullopt;
  }
  const Rect& a = image.active_area;
  const auto right = base::checked_add(a.x, a.width);
  const auto bottom = base::checked_add(a.y, a.height);
  if (!right || *right > image.width || !bottom || *bottom > image.height) return std::nullopt;
  return Levels{white, black};
}

}  // namespace

std::array<std::optional<std::uint16_t>, 3> saturation_points(const RawImage& image) {
  std::array<std::optional<std::uint16_t>, 3> points;
  const auto levels = suitable(image);
  if (!levels) return points;
  const double white = levels->white;
  const double black = levels->black;
  const double range = white - black;
  const auto mid = static_cast<std::size_t>(std::max(0.0, std::ceil(black + 0.5 * range)));
  const auto top = std::min<std::size_t>(static_cast<std::size_t>(white), kBins - 1);
  if (mid + 64 >= top) return points;

  // One histogram per band of rows, summed afterwards.
  const Rect& a = image.active_area;
  const Cfa& cfa = *image.cfa;
  const std::uint16_t* samples = image.data.u16()->data();
  const std::size_t bands = std::min(kBands, a.height);
  std::vector<std::uint32_t> band_counts(bands * kBins * 3, 0);
  base::parallel_ranges(bands, [&](std::size_t begin, std::size_t end) {
    for (std::size_t band = begin; band < end; ++band) {
      std::uint32_t* counts = band_counts.data() + band * kBins * 3;
      const std::size_t first_row = a.height * band / bands;
      const std::size_t last_row = a.height * (band + 1) / bands;
      for (std::size_t r = first_row; r < last_row; ++r) {
        const std::size_t y = a.y + r;
        const std::uint16_t* row = samples + y * image.width;
        // The pattern's colours along this row, walked without a division
        // per sample.
        const std::uint8_t* pattern = cfa.cells.data() + (y % cfa.height) * cfa.width;
        std::size_t column = a.x % cfa.width;
        for (std::size_t x = a.x; x < a.x + a.width; ++x) {
          ++counts[row[x] * 3 + std::min<std::size_t>(pattern[column], 2)];
          if (++column == cfa.width) column = 0;
        }
      }
    }
  });
  std::vector<std::uint32_t> counts(kBins * 3, 0);
  std::array<std::uint64_t, 3> totals{};
  for (std::size_t band = 0; band < bands; ++band) {
    const std::uint32_t* part = band_counts.data() + band * kBins * 3;
    for (std::size_t i = 0; i < kBins * 3; ++i) {
      counts[i] += part[i];
      totals[i % 3] += part[i];
    }
  }
  auto count = [&](std::size_t value, std::size_t colour) { return counts[value * 3 + colour]; };

  const double tol = std::max(1.0, std::trunc(0.01 * range));
  for (std::size_t colour = 0; colour < 3; ++colour) {
    std::size_t peak = mid;
    std::uint32_t n = 0;
    for (std::size_t v = mid; v < top; ++v) {
      if (count(v, colour) >= n) {
        n = count(v, colour);
        peak = v;
      }
    }
    if (static_cast<double>(n) < std::max(100.0, static_cast<double>(totals[colour]) * 0.0001)) continue;
    if (!(static_cast<double>(peak) < white - 0.03 * range)) continue;
    std::uint64_t below = 0;
    for (std::size_t v = peak >= 64 ? peak - 64 : 0; v < peak; ++v) below += count(v, colour);
    if (static_cast<double>(n) < 16.0 * std::max(static_cast<double>(below) / 64.0, 1.0)) continue;
    std::uint64_t above = 0;
    for (std::size_t v = peak + static_cast<std::size_t>(tol) + 1; v < kBins; ++v) above += count(v, colour);
    if (static_cast<double>(above) > 0.02 * static_cast<double>(n)) continue;
    points[colour] = static_cast<std::uint16_t>(peak);
  }
  return points;
}

std::uint64_t lift_clipped_samples(RawImage& image) {
  const auto points = saturation_points(image);
  if (!points[0] && !points[1] && !points[2]) return 0;
  const float white = image.white.empty() ? 65535.0f : image.white.front();
  const auto target = static_cast<std::uint16_t>(
      std::clamp(base::saturating_cast<std::int64_t>(std::round(white)), std::int64_t{0}, std::int64_t{65535}));
  U16Samples* samples = image.data.u16();
  if (!samples || !image.cfa) return 0;
  const Cfa& cfa = *image.cfa;
  const Rect a = image.active_area;
  std::vector<std::uint64_t> changed(image.height, 0);
  base::par_rows(std::span<std::uint16_t>(*samples), image.width, [&](std::size_t y, std::span<std::uint16_t> row) {
    if (y < a.y || y >= a.y + a.height) return;
    std::uint64_t n = 0;
    for (std::size_t x = a.x; x < a.x + a.width; ++x) {
      const auto& point = points[colour_of(cfa, x, y)];
      if (point && row[x] >= *point && row[x] < target) {
        row[x] = target;
        ++n;
      }
    }
    changed[y] = n;
  });
  std::uint64_t total = 0;
  for (std::uint64_t n : changed) total += n;
  return total;
}

}  // namespace osprane::raw
