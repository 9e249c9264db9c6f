// Test support: an ARW 6 strip encoder. A mosaic of 12-bit codes is cut into
// tiles; every 2x2 block becomes three component values and a residual by
// the inverse of the decoder's colour lifting, the components go through a
// three-level forward 5/3 wavelet, and every band row is coded with the line
// coder into the half that carries it (quantiser 0 throughout). The samples
// the decoder must give come back with the strip: the tone table applied to
// the codes, the two codes of each block that the lifting rounds to an even
// step from their mean taken as the decoder will see them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/numbers.h"
#include "io/byte_writer.h"
#include "raw/codecs/arw6_tile.h"
#include "raw/codecs/testing/llvc_encode.h"

namespace osprane::raw::vendor::arw6::testing {

using Bytes = std::vector<std::uint8_t>;
using Plane64 = std::vector<std::vector<std::int64_t>>;  // rows

struct EncodedStrip {
  Bytes strip;
  std::vector<std::uint16_t> expected;  // width x height samples
  // For each tile, the byte position in the strip of the tile and of each of
  // its 13 streams (the stream's 16-byte header).
  std::vector<std::uint64_t> tile_at;
  std::vector<std::array<std::uint64_t, kStreams>> stream_at;
};

inline void put_be(Bytes& out, std::uint64_t at, std::uint64_t value, unsigned bytes) {
  io::store_uint(out.data() + at, value, bytes, io::ByteOrder::Big);
}
inline void put_le(Bytes& out, std::uint64_t at, std::uint64_t value, unsigned bytes) {
  io::store_uint(out.data() + at, value, bytes, io::ByteOrder::Little);
}

// Forward 5/3 lifting of one signal: samples at 2n + p become the low band,
// those at 2n + 1 - p the high band.
inline std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> forward_53(const std::vector<std::int64_t>& s,
                                                                                  unsigned p) {
  const std::int64_t count = static_cast<std::int64_t>(s.size());
  const std::int64_t nl = std::max<std::int64_t>(count + 1 - p, 0) / 2, nh = count - nl;
  std::vector<std::int64_t> even(static_cast<std::size_t>(nl)), high(static_cast<std::size_t>(nh)), low(even.size());
  for (std::int64_t n = 0; n < nl; ++n) even[n] = s[2 * n + p];
  const auto l_at = [&](std::int64_t n) { return nl ? even[std::clamp<std::int64_t>(n, 0, nl - 1)] : 0; };
  for (std::int64_t n = 0; n < nh; ++n) {
    high[n] = s[2 * n + 1 - p] - base::floor_div<std::int64_t>(l_at(n - p) + l_at(n - p + 1), 2);
  }
  const auto h_at = [&](std::int64_t n) { return nh ? high[std::clamp<std::int64_t>(n, 0, nh - 1)] : 0; };
  for (std::int64_t n = 0; n < nl; ++n) {
    low[n] = even[n] + base::floor_div<std::int64_t>(h_at(n - 1 + p) + h_at(n + p) + 2, 4);
  }
  return {low, high};
}

inline Plane64 transpose(const Plane64& p) {
  if (p.empty()) return {};
  Plane64 t(p[0].size(), std::vector<std::int64_t>(p.size()));
  for (std::size_t y = 0; y < p.size(); ++y) {
    for (std::size_t x = 0; x < p[y].size(); ++x) t[x][y] = p[y][x];
  }
  return t;
}

// Splits each row (columns of the plane) into its low and high halves.
inline std::pair<Plane64, Plane64> split_rows(const Plane64& p, unsigned parity) {
  Plane64 low, high;
  for (const auto& row : p) {
    auto [l, h] = forward_53(row, parity);
    low.push_back(std::move(l));
    high.push_back(std::move(h));
  }
  return {low, high};
}

// One level: the plane into LL, high-columns, high-rows and high-high bands.
struct Level {
  Plane64 ll, high_columns, high_rows, high_high;
};

inline Level forward_level(const Plane64& plane, unsigned row_parity) {
  auto [a, b] = split_rows(plane, 0);  // low and high columns
  auto [ll, hr] = split_rows(transpose(a), row_parity);
  auto [hc, hh] = split_rows(transpose(b), row_parity);
  return {transpose(ll), transpose(hc), transpose(hr), transpose(hh)};
}

inline std::vector<std::int32_t> narrow(const std::vector<std::int64_t>& row) {
  return std::vector<std::int32_t>(row.begin(), row.end());
}

// Row indexes of one half: plane rows, then per level the low and high ones.
struct EncoderHalfRows {
  std::uint64_t first = 0, end = 0;
  std::array<std::vector<std::uint64_t>, 3> low, high;
};

inline EncoderHalfRows rows_of_half(std::uint64_t k, std::uint64_t s, std::uint64_t vs, const std::array<unsigned, 3>& p) {
  EncoderHalfRows out;
  const std::uint64_t h = 8 * k + s;
  out.first = h >= 6 ? h - 6 : 0;
  out.end = std::max(out.first, std::min(h + 2, vs));
  std::vector<std::uint64_t> rows;
  for (std::uint64_t r = out.first; r < out.end; ++r) rows.push_back(r);
  for (int level = 0; level < 3; ++level) {
    for (std::uint64_t r : rows) (r % 2 == p[level] ? out.low[level] : out.high[level]).push_back(r / 2);
    rows = out.low[level];
  }
  return out;
}

// One tile of 12-bit codes (tw x th, row order) coded; `expected` receives the
// decoded samples.
inline Bytes encode_tile(const std::vector<std::uint16_t>& codes, std::size_t tw, std::size_t th, unsigned rows1,
                         std::vector<std::uint16_t>& expected, std::array<std::uint64_t, kStreams>& stream_at) {
  const std::size_t hw = tw / 2, vs = th / 2;
  const auto& tone = arw6_curve::table();
  const auto code = [&](std::size_t y, std::size_t x) { return std::int64_t{codes[y * tw + x]}; };
  const auto clampi = [](std::int64_t v, std::size_t n) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(n) - 1));
  };
  Plane64 g(vs, std::vector<std::int64_t>(hw)), r = g, p0 = g, p1 = g, p2 = g;
  for (std::size_t y = 0; y < vs; ++y) {
    for (std::size_t x = 0; x < hw; ++x) g[y][x] = code(2 * y, 2 * x + 1);
  }
  const auto g_at = [&](std::int64_t y, std::int64_t x) { return g[clampi(y, vs)][clampi(x, hw)]; };
  for (std::size_t y = 0; y < vs; ++y) {
    for (std::size_t x = 0; x < hw; ++x) {
      const std::int64_t yy = static_cast<std::int64_t>(y), xx = static_cast<std::int64_t>(x);
      const std::int64_t sum = g_at(yy, xx - 1) + g_at(yy, xx) + g_at(yy + 1, xx - 1) + g_at(yy + 1, xx);
      r[y][x] = code(2 * y + 1, 2 * x) - base::floor_div<std::int64_t>(sum, 4);
    }
  }
  const auto r_at = [&](std::int64_t y, std::int64_t x) { return r[clampi(y, vs)][clampi(x, hw)]; };
  for (std::size_t y = 0; y < vs; ++y) {
    for (std::size_t x = 0; x < hw; ++x) {
      const std::int64_t yy = static_cast<std::int64_t>(y), xx = static_cast<std::int64_t>(x);
      const std::int64_t e = code(2 * y, 2 * x + 1), f = code(2 * y + 1, 2 * x);
      const std::int64_t m = base::floor_div<std::int64_t>(e + f, 2);
      p1[y][x] = base::floor_div<std::int64_t>(code(2 * y, 2 * x) - m, 2);
      p2[y][x] = base::floor_div<std::int64_t>(code(2 * y + 1, 2 * x + 1) - m, 2);
      p0[y][x] = g[y][x] + base::floor_div<std::int64_t>(r_at(yy - 1, xx) + r_at(yy - 1, xx + 1) + r_at(yy, xx) +
                                                               r_at(yy, xx + 1) + 4, 8);
      const auto t = [&](std::int64_t v) { return tone[static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, 4095))]; };
      expected[2 * y * tw + 2 * x] = t(m + 2 * p1[y][x]);
      expected[2 * y * tw + 2 * x + 1] = t(e);
      expected[(2 * y + 1) * tw + 2 * x] = t(f);
      expected[(2 * y + 1) * tw + 2 * x + 1] = t(m + 2 * p2[y][x]);
    }
  }
  const unsigned bits = (rows1 + 4) % 8;
  const std::array<unsigned, 3> parity = {bits & 1, (bits >> 1) & 1, (bits >> 2) & 1};
  // Bands of each component: levels[c][0] is level 1.
  std::array<std::array<Level, 3>, 3> levels;
  const std::array<const Plane64*, 3> components = {&p0, &p1, &p2};
  for (std::size_t c = 0; c < 3; ++c) {
    Plane64 plane = *components[c];
    for (int l = 0; l < 3; ++l) {
      levels[c][l] = forward_level(plane, parity[l]);
      plane = levels[c][l].ll;
    }
  }
  const std::uint64_t s = rows1 - 2, rest = vs > rows1 ? vs - rows1 : 0, n = (rest + 7) / 8 / 2 + 1;
  // The coded halves of every stream.
  std::array<std::vector<Bytes>, kStreams> halves;
  for (std::uint64_t k = 0; k < 2 * n; ++k) {
    const EncoderHalfRows rows = rows_of_half(k, s, vs, parity);
    for (std::size_t stream = 0; stream < kStreams; ++stream) {
      llvc::testing::BitSink sink;
      const std::size_t c = stream % 3;
      if (stream < 3) {
        const std::int64_t start = c == 0 ? 2048 : 0;
        for (std::uint64_t row : rows.low[2]) {
          std::vector<std::int32_t> line;
          std::int64_t before = start;
          for (std::int64_t v : levels[c][2].ll[row]) {
            line.push_back(static_cast<std::int32_t>(v - before));
            before = v;
          }
          llvc::testing::encode_line(sink, line);
        }
      } else if (stream < kResidualStream) {
        const int l = 2 - static_cast<int>((stream - 3) / 3);  // streams 3..5: level 3
        const Level& level = levels[c][l];
        for (std::uint64_t row : rows.low[l]) llvc::testing::encode_line(sink, narrow(level.high_columns[row]));
        for (std::uint64_t row : rows.high[l]) llvc::testing::encode_line(sink, narrow(level.high_rows[row]));
        for (std::uint64_t row : rows.high[l]) llvc::testing::encode_line(sink, narrow(level.high_high[row]));
      } else {
        for (std::uint64_t row = rows.first; row < rows.end; ++row) llvc::testing::encode_line(sink, narrow(r[row]));
      }
      if (sink.bytes.size() > 0xFFFF) throw std::runtime_error("ARW 6 test encoder: half too long");
      halves[stream].push_back(std::move(sink.bytes));
    }
  }
  Bytes tile(kPictureHeaderBytes, 0);
  put_be(tile, 8, tw, 2);
  put_be(tile, 10, vs, 2);
  put_be(tile, 12, (16u << 20) | (3u << 13) | (3u << 10) | 512u, 4);
  const std::array<std::uint8_t, kGroups> counts = {3, 3, 3, 3, 1};
  std::size_t stream = 0;
  for (std::size_t group = 0; group < kGroups; ++group) {
    tile[48 + 16 * group] = counts[group];
    for (std::size_t j = 0; j < counts[group]; ++j, ++stream) {
      const std::uint64_t entry = group == 0 || group == kGroups - 1 ? 5 : 7;
      const std::uint64_t index_units = (n * entry + 15) / 16;
      Bytes data;
      for (const Bytes& half : halves[stream]) data.insert(data.end(), half.begin(), half.end());
      const std::uint64_t data_units = (data.size() + 15) / 16;
      const std::uint64_t units = 1 + index_units + data_units;
      put_be(tile, 48 + 16 * group + 1 + 3 * j, units, 3);
      const std::uint64_t at = tile.size();
      stream_at[stream] = at;
      tile.resize(at + 16 * units, 0);
      put_be(tile, at, index_units, 2);
      put_be(tile, at + 2, data_units, 3);
      for (std::uint64_t t = 0; t < n; ++t) {
        const std::uint64_t a = halves[stream][2 * t].size(), b = halves[stream][2 * t + 1].size();
        const std::uint64_t value = entry == 5 ? (a << 24) | (b << 4) : (a << 40) | (b << 12);
        put_be(tile, at + 16 + entry * t, value, static_cast<unsigned>(entry));
      }
      std::copy(data.begin(), data.end(), tile.begin() + static_cast<std::ptrdiff_t>(at + 16 + 16 * index_units));
    }
  }
  return tile;
}

// The strip of a width x height mosaic of 12-bit codes in tiles of
// tw x th (the last row and column of tiles take what is left).
inline EncodedStrip encode_strip(const std::vector<std::uint16_t>& codes, std::size_t width, std::size_t height,
                                 std::size_t tw, std::size_t th, unsigned rows1 = 4) {
  struct Rect {
    std::size_t x, y, w, h;
  };
  std::vector<Rect> rects;
  for (std::size_t y = 0; y < height; y += th) {
    for (std::size_t x = 0; x < width; x += tw) rects.push_back({x, y, std::min(tw, width - x), std::min(th, height - y)});
  }
  EncodedStrip out;
  out.expected.resize(width * height);
  out.strip.resize(8 + 24 * rects.size(), 0);
  put_le(out.strip, 0, rects.size(), 4);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& t = rects[i];
    std::vector<std::uint16_t> tile_codes(t.w * t.h), tile_expected(t.w * t.h);
    for (std::size_t j = 0; j < t.h; ++j) {
      std::copy_n(codes.begin() + static_cast<std::ptrdiff_t>((t.y + j) * width + t.x), t.w,
                  tile_codes.begin() + static_cast<std::ptrdiff_t>(j * t.w));
    }
    std::array<std::uint64_t, kStreams> streams{};
    const Bytes tile = encode_tile(tile_codes, t.w, t.h, rows1, tile_expected, streams);
    const std::uint64_t at = out.strip.size();
    for (auto& s : streams) s += at;
    out.tile_at.push_back(at);
    out.stream_at.push_back(streams);
    const std::uint64_t e = 8 + 24 * i;
    put_le(out.strip, e, at, 8);
    put_le(out.strip, e + 8, t.x, 4);
    put_le(out.strip, e + 12, t.y, 4);
    put_le(out.strip, e + 16, t.w, 4);
    put_le(out.strip, e + 20, t.h, 4);
    out.strip.insert(out.strip.end(), tile.begin(), tile.end());
    for (std::size_t j = 0; j < t.h; ++j) {
      std::copy_n(tile_expected.begin() + static_cast<std::ptrdiff_t>(j * t.w), t.w,
                  out.expected.begin() + static_cast<std::ptrdiff_t>((t.y + j) * width + t.x));
    }
  }
  return out;
}

}  // namespace osprane::raw::vendor::arw6::testing
