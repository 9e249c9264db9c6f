#include "raw/codecs/arw6_tile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "base/parallel.h"
#include "raw/codecs/internal/lowest_error.h"

namespace osprane::raw::vendor::arw6 {
namespace {

constexpr std::size_t kComponents = 3;
constexpr std::int32_t kLl3Start = 2048;
constexpr std::int64_t kMaxCode = 4095;

// Band indexes within llvc::Bands3.
enum Band : std::size_t { LL3 = 0, HighColumns = 1, HighRows = 2, HighHigh = 3 };
constexpr std::size_t band_of(std::size_t level, Band kind) { return 1 + 3 * (3 - level) + (kind - 1); }

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The row of `band` that index `row` names.
RawResult<std::int32_t*> band_row(llvc::Plane& band, std::uint64_t row) {
  const auto at = base::checked_mul<std::uint64_t>(row, band.width);
  if (!at) return std::unexpected(corrupt("band row"));
  if (row >= band.height) return std::unexpected(corrupt("band row outside its band"));
  return band.samples.data() + *at;
}

// Lines a half of a stream of `group` carries.
std::uint64_t line_count(std::uint8_t group, const HalfRows& rows) {
  if (group == 0) return rows.low[2].size();
  if (group == kGroups - 1) return rows.end - rows.first;
  const std::size_t level = 3 - group;  // group 1: level 3 (index 2) ...
  return rows.low[level].size() + 2 * rows.high[level].size();
}

std::size_t line_width(std::uint8_t group, std::uint64_t hw) {
  switch (group) {
    case 0:
    case 1:
      return hw / 8;
    case 2:
      return hw / 4;
    case 3:
      return hw / 2;
    default:
      return hw;
  }
}

// Row counts of the three levels' low and high bands.
struct LevelRows {
  std::uint64_t i, j, k;
};

LevelRows level_rows(std::uint64_t vs, const Parities& p) {
  const auto low = [](std::uint64_t count, unsigned parity) { return count + 1 >= parity ? (count + 1 - parity) / 2 : 0; };
  const std::uint64_t i = low(vs, p[0]), j = low(i, p[1]), k = low(j, p[2]);
  return {i, j, k};
}

}  // namespace

std::int32_t dequantise(std::int32_t m, std::uint32_t q) {
  if (q == 0 || m == 0) return m;
  const std::int64_t magnitude = std::abs(std::int64_t{m});
  const std::int64_t value =
      std::min<std::int64_t>((((2 * magnitude + 1) << (q - 1)) - magnitude % 2), std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(m < 0 ? -value : value);
}

RawResult<DecodedStream> decode_stream(const TileLayout& layout, const StreamRef& stream, std::size_t width,
                                       const std::vector<HalfRows>& rows) {
  auto halves = stream_halves(layout.tile, stream, layout.n);
  if (!halves) return std::unexpected(halves.error());
  DecodedStream out{std::move(*halves), {}};
  const std::size_t count = std::min(out.halves.size(), rows.size());
  out.lines.resize(count);
  if (auto error = run_lowest_error(count, [&](std::size_t k) -> RawResult<void> {
        const Half& half = out.halves[k];
        const auto end = base::checked_add(half.start, half.length);
        if (!end) return std::unexpected(corrupt("half position"));
        if (*end > layout.tile.size()) return std::unexpected(corrupt("half outside the tile"));
        const std::uint64_t lines = line_count(stream.group, rows[k]);
        if (lines == 0) return {};
        llvc::BitReader reader(layout.tile.subspan(half.start, half.length));
        const std::uint64_t budget = 8 * half.length;
        Lines& decoded = out.lines[k];
        decoded.reserve(lines);
        for (std::uint64_t l = 0; l < lines; ++l) {
          auto line = llvc::vld_decode_line(reader, budget, width);
          if (!line) return std::unexpected(line.error());
          if (reader.consumed_bits() > budget) return std::unexpected(corrupt("line runs past its half"));
          decoded.push_back(std::move(*line));
        }
        if (budget - reader.consumed_bits() > 7) return std::unexpected(corrupt("half ends early"));
        return {};
      })) {
    return std::unexpected(*error);
  }
  return out;
}

RawResult<void> fill(const std::array<BandFill, 3>& bands, const Lines& lines) {
  std::size_t next = 0;
  for (const BandFill& fill : bands) {
    for (std::uint64_t row : *fill.rows) {
      if (next == lines.size()) return std::unexpected(corrupt("half holds fewer lines than rows"));
      const std::vector<std::int32_t>& line = lines[next++];
      auto target = band_row(*fill.band, row);
      if (!target) return std::unexpected(target.error());
      const std::size_t n = std::min(line.size(), fill.band->width);
      for (std::size_t x = 0; x < n; ++x) (*target)[x] = dequantise(line[x], fill.q);
    }
  }
  return {};
}

RawResult<llvc::Plane> decode_component(std::size_t c, const TileLayout& layout,
                                        const std::vector<DecodedStream>& streams, const std::vector<HalfRows>& rows) {
  const std::uint64_t hw = layout.hw, vs = layout.header.vs;
  const auto [i, j, k] = level_rows(vs, layout.parities);
  llvc::Bands3 bands;
  bands[LL3] = llvc::Plane::zeros(hw / 8, k);
  const std::array<std::uint64_t, 3> low_rows = {i, j, k}, all_rows = {vs, i, j};
  for (std::size_t level = 1; level <= 3; ++level) {
    const std::uint64_t width = hw >> level, low = low_rows[level - 1], high = all_rows[level - 1] - low;
    bands[band_of(level, HighColumns)] = llvc::Plane::zeros(width, low);
    bands[band_of(level, HighRows)] = llvc::Plane::zeros(width, high);
    bands[band_of(level, HighHigh)] = llvc::Plane::zeros(width, high);
  }
  for (std::size_t h = 0; h < rows.size(); ++h) {
    for (std::size_t s = c; s < kResidualStream; s += kComponents) {
      if (streams[s].halves.size() <= h || streams[s].lines.size() <= h) {
        return std::unexpected(corrupt("missing half"));
      }
    }
    // LL3 lines hold each sample as its difference to the one before.
    const DecodedStream& ll = streams[c];
    if (ll.halves[h].q0 != 0) return std::unexpected(unsupported("LL3 quantiser index"));
    const Lines& ll_lines = ll.lines[h];
    const auto& ll_rows = rows[h].low[2];
    for (std::size_t l = 0; l < std::min(ll_lines.size(), ll_rows.size()); ++l) {
      auto target = band_row(bands[LL3], ll_rows[l]);
      if (!target) return std::unexpected(target.error());
      std::int32_t sum = c == 0 ? kLl3Start : 0;
      const std::size_t n = std::min(ll_lines[l].size(), bands[LL3].width);
      for (std::size_t x = 0; x < n; ++x) {
        sum = saturate(std::int64_t{sum} + ll_lines[l][x]);
        (*target)[x] = sum;
      }
    }
    for (std::size_t level = 3; level >= 1; --level) {
      const DecodedStream& stream = streams[kComponents * (4 - level) + c];
      const Half& half = stream.halves[h];
      const std::size_t index = level - 1;
      const std::array<BandFill, 3> fills = {
          BandFill{&bands[band_of(level, HighColumns)], &rows[h].low[index], half.q0},
          BandFill{&bands[band_of(level, HighRows)], &rows[h].high[index], half.q1},
          BandFill{&bands[band_of(level, HighHigh)], &rows[h].high[index], half.q2}};
      if (auto filled = fill(fills, stream.lines[h]); !filled) return std::unexpected(filled.error());
    }
  }
  llvc::Plane plane = std::move(bands[LL3]);
  for (std::size_t level = 3; level >= 1; --level) {
    auto finer = llvc::inverse_53_2d(plane, bands[band_of(level, HighRows)], bands[band_of(level, HighColumns)],
                                     bands[band_of(level, HighHigh)], layout.parities[level - 1]);
    if (!finer) return std::unexpected(finer.error());
    plane = std::move(*finer);
  }
  return plane;
}

RawResult<TilePlanes> decode_tile_planes(const TileLayout& layout) {
  const std::uint64_t hw = layout.hw, vs = layout.header.vs;
  std::vector<HalfRows> rows;
  rows.reserve(2 * layout.n);
  for (std::uint64_t k = 0; k < 2 * layout.n; ++k) rows.push_back(half_layout(k, layout.rows1 - 2, vs, layout.parities));
  std::vector<DecodedStream> streams(kStreams);
  if (auto error = run_lowest_error(kStreams, [&](std::size_t s) -> RawResult<void> {
        const StreamRef& ref = layout.header.streams[s];
        auto decoded = decode_stream(layout, ref, line_width(ref.group, hw), rows);
        if (!decoded) return std::unexpected(decoded.error());
        streams[s] = std::move(*decoded);
        return {};
      })) {
    return std::unexpected(*error);
  }
  TilePlanes out;
  out.planes.resize(kComponents);
  if (auto error = run_lowest_error(kComponents, [&](std::size_t c) -> RawResult<void> {
        auto plane = decode_component(c, layout, streams, rows);
        if (!plane) return std::unexpected(plane.error());
        out.planes[c] = std::move(*plane);
        return {};
      })) {
    return std::unexpected(*error);
  }
  llvc::Plane residual = llvc::Plane::zeros(hw, vs);
  const DecodedStream& coded = streams[kResidualStream];
  for (std::size_t h = 0; h < std::min({rows.size(), coded.halves.size(), coded.lines.size()}); ++h) {
    const Lines& lines = coded.lines[h];
    const std::uint64_t count = std::min<std::uint64_t>(rows[h].end - rows[h].first, lines.size());
    for (std::uint64_t l = 0; l < count; ++l) {
      auto target = band_row(residual, rows[h].first + l);
      if (!target) return std::unexpected(target.error());
      const std::size_t n = std::min(lines[l].size(), residual.width);
      for (std::size_t x = 0; x < n; ++x) (*target)[x] = dequantise(lines[l][x], coded.halves[h].q0);
    }
  }
  out.planes.push_back(std::move(residual));
  const llvc::Plane& first = out.planes.front();
  const auto size = base::checked_mul(first.width, first.height);
  if (!size) return std::unexpected(corrupt("tile size"));
  for (const llvc::Plane& plane : out.planes) {
    if (plane.width != first.width || plane.height != first.height || plane.samples.size() != *size) {
      return std::unexpected(corrupt("plane size mismatch"));
    }
  }
  if (out.planes.size() < kComponents + 1) return std::unexpected(corrupt("missing component"));
  return out;
}

std::vector<std::uint16_t> colour(const TilePlanes& planes) {
  const llvc::Plane &p0 = planes.planes[0], &p1 = planes.planes[1], &p2 = planes.planes[2], &r = planes.planes[3];
  const std::size_t w = p0.width, h = p0.height;
  if (w == 0 || h == 0) return {};
  const auto at = [w, h](const llvc::Plane& p, std::int64_t y, std::int64_t x) -> std::int64_t {
    const std::size_t yy = static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(h) - 1));
    const std::size_t xx = static_cast<std::size_t>(std::clamp<std::int64_t>(x, 0, static_cast<std::int64_t>(w) - 1));
    return p.samples[yy * w + xx];
  };
  std::vector<std::int64_t> g(w * h);
  base::parallel_ranges(h, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      const std::int64_t yy = static_cast<std::int64_t>(y);
      for (std::size_t x = 0; x < w; ++x) {
        const std::int64_t xx = static_cast<std::int64_t>(x);
        const std::int64_t sum = at(r, yy - 1, xx) + at(r, yy - 1, xx + 1) + at(r, yy, xx) + at(r, yy, xx + 1) + 4;
        g[y * w + x] = p0.samples[y * w + x] - base::floor_div<std::int64_t>(sum, 8);
      }
    }
  });
  const auto g_at = [&](std::int64_t y, std::int64_t x) {
    const std::size_t yy = static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(h) - 1));
    const std::size_t xx = static_cast<std::size_t>(std::clamp<std::int64_t>(x, 0, static_cast<std::int64_t>(w) - 1));
    return g[yy * w + xx];
  };
  const auto& tone = arw6_curve::table();
  const auto code = [](std::int64_t v) { return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, kMaxCode)); };
  std::vector<std::uint16_t> out(4 * w * h);
  base::parallel_ranges(h, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      const std::int64_t yy = static_cast<std::int64_t>(y);
      std::uint16_t* top = out.data() + 2 * y * 2 * w;
      std::uint16_t* bottom = top + 2 * w;
      for (std::size_t x = 0; x < w; ++x) {
        const std::int64_t xx = static_cast<std::int64_t>(x);
        const std::int64_t e = static_cast<std::int64_t>(code(g_at(yy, xx)));
        const std::int64_t sum = g_at(yy, xx - 1) + g_at(yy, xx) + g_at(yy + 1, xx - 1) + g_at(yy + 1, xx);
        const std::int64_t f = static_cast<std::int64_t>(code(base::floor_div<std::int64_t>(sum, 4) + at(r, yy, xx)));
        const std::int64_t m = base::floor_div<std::int64_t>(e + f, 2);
        top[2 * x] = tone[code(m + 2 * std::int64_t{p1.samples[y * w + x]})];
        top[2 * x + 1] = tone[static_cast<std::size_t>(e)];
        bottom[2 * x] = tone[static_cast<std::size_t>(f)];
        bottom[2 * x + 1] = tone[code(m + 2 * std::int64_t{p2.samples[y * w + x]})];
      }
    }
  });
  return out;
}

RawResult<std::vector<std::uint16_t>> decode_tile(io::Bytes strip, const std::vector<TileEntry>& tiles,
                                                  std::size_t index) {
  auto layout = tile_layout(strip, tiles, index, true);
  if (!layout) return std::unexpected(layout.error());
  auto planes = decode_tile_planes(*layout);
  if (!planes) return std::unexpected(planes.error());
  return colour(*planes);
}

}  // namespace osprane::raw::vendor::arw6

namespace osprane::raw::vendor::arw6_curve {
namespace {

// Knots of the tone curve: evenly spaced up to 1408, logarithmic above.
double knot(std::size_t i) {
  if (i < 12) return 128.0 * static_cast<double>(i);
  return 655.646 * std::log(static_cast<double>(i) - 6.0) + 356.89;
}

}  // namespace

const std::array<std::uint16_t, kToneEntries>& table() {
  static const std::array<std::uint16_t, kToneEntries> tone = [] {
    std::array<std::uint16_t, kToneEntries> t{};
    std::size_t k = 0;
    for (std::size_t v = 0; v < kToneEntries; ++v) {
      const double value = static_cast<double>(v);
      while (value > knot(k + 1)) ++k;
      const double y = std::floor(128.0 * static_cast<double>(k) +
                                  128.0 * (value - knot(k)) / (knot(k + 1) - knot(k)) + 0.5);
      t[v] = static_cast<std::uint16_t>(std::clamp(y, 0.0, 65535.0));
    }
    return t;
  }();
  return tone;
}

}  // namespace osprane::raw::vendor::arw6_curve
