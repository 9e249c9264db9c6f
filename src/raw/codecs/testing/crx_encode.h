// Test support: a CRX encoder. It codes lossless planes, detail bands and
// QP maps the way the decoder reads them (always taking the longest run),
// and assembles whole coded pictures, lossless or with three wavelet
// levels, tile by tile with their headers, so that tests can decode
// synthetic pictures bit-exactly and damage any field of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/contract.h"
#include "meta/cr3.h"
#include "raw/codecs/crx/entropy.h"
#include "raw/codecs/crx/wavelet_plane.h"
#include "tiff/testing/byte_builder.h"

namespace osprane::raw::crx_testing {

using ByteList = std::vector<std::uint8_t>;
using Values = std::vector<std::int32_t>;
namespace crx = vendor::crx;

// Most significant bit first, no byte stuffing; the last byte is padded
// with zero bits.
class BitSink {
 public:
  void put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bit((value >> i) & 1);
  }
  void bit(unsigned b) {
    if (fill_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> fill_);
    fill_ = (fill_ + 1) % 8;
  }
  const ByteList& bytes() const { return bytes_; }

 private:
  ByteList bytes_;
  unsigned fill_ = 0;
};

inline std::uint32_t unzigzag(std::int64_t v) {
  return static_cast<std::uint32_t>(v >= 0 ? 2 * v : -2 * v - 1);
}

inline void put_rice(BitSink& sink, std::uint32_t u, unsigned k) {
  const std::uint32_t zeros = u >> k;
  if (zeros >= 41) {
    base::require(u < (1u << 21), "CRX escape value too large");
    sink.put(0, 41);
    sink.bit(1);
    sink.put(u, 21);
    return;
  }
  sink.put(0, zeros);
  sink.bit(1);
  sink.put(u, k);
}

inline void put_qp_code(BitSink& sink, std::uint32_t u, unsigned k) {
  const std::uint32_t zeros = u >> k;
  if (zeros >= 23) {
    base::require(u < 256, "QP escape value too large");
    sink.put(0, 23);
    sink.bit(1);
    sink.put(u, 8);
    return;
  }
  sink.put(0, zeros);
  sink.bit(1);
  sink.put(u, k);
}

// Codes a run of exactly `length` (1 to remaining) samples.
inline void put_run(BitSink& sink, std::uint64_t length, std::uint64_t remaining, unsigned& index) {
  std::uint64_t coded = 1;
  for (;;) {
    const std::uint64_t step = std::uint64_t{1} << crx::kRunOrder[index];
    if (coded + step <= length) {
      sink.bit(1);
      coded += step;
      index = std::min(index + 1, 31u);
      if (coded == remaining) return;
      continue;
    }
    if (length == remaining) {
      sink.bit(1);  // overshooting the row ends the run at its end
      return;
    }
    sink.bit(0);
    sink.put(length - coded, crx::kRunOrder[index]);
    index = index > 0 ? index - 1 : 0;
    return;
  }
}

inline std::uint32_t estimate(std::uint32_t u, std::int32_t d, std::int32_t b) {
  return static_cast<std::uint32_t>((std::uint64_t{u} + 2 * static_cast<std::uint64_t>(std::abs(std::int64_t{d} - b))) >> 1);
}

inline ByteList encode_lossless_plane(const Values& values, std::size_t n, std::size_t h) {
  base::require(values.size() == n * h, "plane size");
  BitSink sink;
  Values previous(n, 0);
  unsigned k = 0, index = 0;
  for (std::size_t r = 0; r < h; ++r) {
    const std::int32_t* row = values.data() + r * n;
    std::int32_t a = previous[0];
    std::size_t x = 0;
    while (x < n) {
      std::int32_t b = previous[x];
      std::int32_t c = x == 0 ? b : previous[x - 1];
      std::int32_t d = x + 1 < n ? previous[x + 1] : b;
      bool after_run = false;
      if (x + 1 < n && a == b && a == d) {
        std::size_t length = 0;
        while (x + length < n && row[x + length] == a) ++length;
        sink.bit(length > 0);
        if (length > 0) {
          put_run(sink, length, n - x, index);
          x += length;
          if (x == n) break;
          after_run = true;
          b = previous[x];
          c = previous[x - 1];
          d = x + 1 < n ? previous[x + 1] : b;
        }
      }
      const std::int64_t prediction = after_run ? b : crx::median_predict(a, b, c);
      const std::uint32_t u = unzigzag(row[x] - prediction);
      put_rice(sink, u, k);
      a = row[x];
      k = crx::next_rice(r > 0 && x + 1 < n ? estimate(u, d, b) : u, k);
      ++x;
    }
    previous.assign(row, row + n);
  }
  return sink.bytes();
}

// Every coefficient that follows a run in a zero context must be non-zero,
// which taking the longest run guarantees.
inline ByteList encode_detail_band(const Values& values, std::size_t n, std::size_t h) {
  base::require(values.size() == n * h, "band size");
  BitSink sink;
  Values previous(n, 0), previous_context(n, 0), context(n, 0);
  unsigned k = 0, index = 0;
  for (std::size_t r = 0; r < h; ++r) {
    const std::int32_t* row = values.data() + r * n;
    std::int32_t left = 0;
    std::size_t x = 0;
    while (x < n) {
      const std::int32_t b = previous[x];
      const std::int32_t d = x + 1 < n ? previous[x + 1] : b;
      std::uint32_t bias = 0;
      if (left == 0 && b == 0 && d == 0 && x + 1 < n) {
        bias = 1;
        std::size_t length = 0;
        while (x + length < n && row[x + length] == 0) ++length;
        sink.bit(length > 0);
        if (length > 0) {
          put_run(sink, length, n - x, index);
          std::fill(context.begin() + static_cast<std::ptrdiff_t>(x),
                    context.begin() + static_cast<std::ptrdiff_t>(x + length), 0);
          x += length;
          if (x == n) break;
        }
      }
      const std::uint32_t u = unzigzag(row[x]) - bias;
      put_rice(sink, u, k);
      left = row[x];
      k = crx::next_rice(u, k);
      if (r > 0 && x + 1 < n && previous_context[x + 1] > static_cast<std::int32_t>(k) + 1) k += 1;
      context[x] = static_cast<std::int32_t>(k);
      ++x;
    }
    previous.assign(row, row + n);
    std::swap(previous_context, context);
  }
  return sink.bytes();
}

inline ByteList encode_qp_map(const Values& values, std::size_t n, std::size_t h) {
  base::require(values.size() == n * h, "map size");
  BitSink sink;
  Values previous(n, 0);
  unsigned k = 0;
  for (std::size_t r = 0; r < h; ++r) {
    const std::int32_t* row = values.data() + r * n;
    std::int32_t a = previous[0];
    for (std::size_t x = 0; x < n; ++x) {
      const std::int32_t b = previous[x];
      const std::int32_t c = x == 0 ? b : previous[x - 1];
      const std::int32_t d = x + 1 < n ? previous[x + 1] : b;
      const std::uint32_t u = unzigzag(row[x] - crx::median_predict(a, b, c));
      if (r == 0 && x == 0) {
        sink.put(u, 32);
      } else {
        put_qp_code(sink, u, k);
      }
      a = row[x];
      k = crx::next_rice(r > 0 && x + 1 < n ? estimate(u, d, b) : u, k);
    }
    previous.assign(row, row + n);
  }
  return sink.bytes();
}

// One coded band: its stream, the padding after it and its parameters.
struct BandData {
  ByteList stream;
  std::uint32_t padding = 0;
  std::uint8_t q = 4;            // version 0x100
  std::uint32_t base = 1;        // version 0x200
  std::uint32_t multiplier = 0;  // version 0x200
};

struct TileData {
  ByteList qp;  // version 0x200: the QP stream
  std::uint16_t qp_padding = 0;
  std::vector<std::vector<BandData>> planes;  // four planes of 1 or 10 bands
};

// A coded picture and the compression record that describes it.
struct Picture {
  meta::cr3::Cr3Compression compression;
  ByteList bytes;
};

inline meta::cr3::Cr3Compression compression(std::uint32_t width, std::uint32_t height, std::uint32_t tile_width,
                                             std::uint32_t tile_height, unsigned bits, unsigned levels,
                                             std::uint16_t version = 0x100) {
  meta::cr3::Cr3Compression c;
  c.width = width;
  c.height = height;
  c.tile_width = tile_width;
  c.tile_height = tile_height;
  c.version = version;
  c.bits = static_cast<std::uint8_t>(bits);
  c.planes = 4;
  c.image_levels = static_cast<std::uint8_t>(levels);
  return c;
}

// The headers and data of the tiles, in tile order; header_size is set to
// the header area's length plus `header_slack` zero bytes.
inline Picture assemble(meta::cr3::Cr3Compression c, const std::vector<TileData>& tiles,
                        std::size_t header_slack = 0) {
  const bool adaptive = c.version == 0x200;
  tiff::testing::ByteBuilder head(io::ByteOrder::Big);
  ByteList data;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const TileData& tile = tiles[i];
    std::size_t tile_size = adaptive ? tile.qp.size() + tile.qp_padding : 0;
    for (const auto& plane : tile.planes) {
      for (const BandData& band : plane) tile_size += band.stream.size() + band.padding;
    }
    head.u16(adaptive ? 0xFF11 : 0xFF01).u16(adaptive ? 16 : 8).u32(static_cast<std::uint32_t>(tile_size));
    head.u16(static_cast<std::uint16_t>(i)).u8(adaptive ? 0x40 : 0).u8(0);
    if (adaptive) {
      head.u32(static_cast<std::uint32_t>(tile.qp.size())).u16(tile.qp_padding).u16(0);
      data.insert(data.end(), tile.qp.begin(), tile.qp.end());
      data.insert(data.end(), tile.qp_padding, 0);
    }
    for (std::size_t p = 0; p < tile.planes.size(); ++p) {
      std::size_t plane_size = 0;
      for (const BandData& band : tile.planes[p]) plane_size += band.stream.size() + band.padding;
      head.u16(adaptive ? 0xFF12 : 0xFF02).u16(8).u32(static_cast<std::uint32_t>(plane_size));
      head.u32(static_cast<std::uint32_t>(p << 28 | 1u << 27));
      for (std::size_t l = 0; l < tile.planes[p].size(); ++l) {
        const BandData& band = tile.planes[p][l];
        const auto size = static_cast<std::uint32_t>(band.stream.size() + band.padding);
        head.u16(adaptive ? 0xFF13 : 0xFF03).u16(adaptive ? 16 : 8).u32(size);
        if (adaptive) {
          head.u32(static_cast<std::uint32_t>(l << 28) | band.multiplier).u32(band.base);
          head.u16(static_cast<std::uint16_t>(band.padding)).u16(0);
        } else {
          head.u32(static_cast<std::uint32_t>(l << 28) | std::uint32_t{band.q} << 19 | band.padding);
        }
        data.insert(data.end(), band.stream.begin(), band.stream.end());
        data.insert(data.end(), band.padding, 0);
      }
    }
  }
  head.zeros(header_slack);
  c.header_size = static_cast<std::uint32_t>(head.size());
  Picture picture{c, head.bytes()};
  picture.bytes.insert(picture.bytes.end(), data.begin(), data.end());
  return picture;
}

// The four planes of the tile at (x, y, w, h) of a mosaic, centred on the
// midpoint of `bits`.
inline std::vector<Values> tile_planes(const std::vector<std::uint16_t>& mosaic, std::size_t width, std::size_t x,
                                       std::size_t y, std::size_t w, std::size_t h, unsigned bits) {
  std::vector<Values> planes(4);
  const std::int32_t midpoint = 1 << (bits - 1);
  for (unsigned p = 0; p < 4; ++p) {
    for (std::size_t r = p / 2; r < h; r += 2) {
      for (std::size_t col = p % 2; col < w; col += 2) {
        planes[p].push_back(std::int32_t{mosaic[(y + r) * width + x + col]} - midpoint);
      }
    }
  }
  return planes;
}

// A lossless picture of the mosaic, tile by tile.
inline Picture lossless_picture(const std::vector<std::uint16_t>& mosaic, std::uint32_t width, std::uint32_t height,
                                std::uint32_t tile_width, std::uint32_t tile_height, unsigned bits) {
  const auto c = compression(width, height, tile_width, tile_height, bits, 0);
  std::vector<TileData> tiles;
  for (std::uint32_t y = 0; y < height; y += tile_height) {
    for (std::uint32_t x = 0; x < width; x += tile_width) {
      const std::size_t w = std::min(tile_width, width - x), h = std::min(tile_height, height - y);
      TileData tile;
      for (const Values& plane : tile_planes(mosaic, width, x, y, w, h, bits)) {
        tile.planes.push_back({BandData{encode_lossless_plane(plane, w / 2, h / 2)}});
      }
      tiles.push_back(std::move(tile));
    }
  }
  return assemble(c, tiles);
}

// The ten bands of one wavelet plane coded from their quantised
// coefficients (low band first, as crx::band_sizes orders them).
inline std::vector<BandData> wavelet_bands(const std::vector<Values>& coefficients,
                                           const std::array<crx::BandSize, crx::kWaveletBands>& sizes,
                                           const std::vector<std::uint8_t>& q) {
  std::vector<BandData> bands;
  for (std::size_t i = 0; i < crx::kWaveletBands; ++i) {
    BandData band;
    band.stream = i == 0 ? encode_lossless_plane(coefficients[i], sizes[i].width, sizes[i].height)
                         : encode_detail_band(coefficients[i], sizes[i].width, sizes[i].height);
    band.q = q[i];
    bands.push_back(std::move(band));
  }
  return bands;
}

// A C-RAW picture (at least 16 rows, so that no band is empty) of one tile
// per tile column whose planes hold the given low-band value and zero
// details; version 0x200 when `adaptive`. With a non-zero `seed` every
// coefficient gets small pseudo-random noise instead, so that all band
// paths carry data.
inline Picture wavelet_picture(std::uint32_t w, std::uint32_t h, std::uint32_t tw, unsigned bits, std::int32_t low,
                               bool adaptive, std::uint32_t seed = 0) {
  auto c = compression(w, h, tw, h, bits, 3, adaptive ? 0x200 : 0x100);
  std::uint32_t state = seed;
  auto noise = [&](std::int32_t span) {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::int32_t>((state >> 8) % static_cast<std::uint32_t>(2 * span + 1)) - span;
  };
  std::vector<TileData> tiles;
  for (std::uint32_t x = 0; x < w; x += tw) {
    const std::size_t width = std::min(tw, w - x);
    const auto sizes = crx::band_sizes(width / 2, h / 2, x != 0, x + width < w);
    TileData tile;
    if (adaptive) {
      const std::size_t n = (width + 15) / 16, m = (h + 3) / 4;
      tile.qp = encode_qp_map(Values(n * m, 140), n, m);
      tile.qp_padding = 3;
    }
    for (int p = 0; p < 4; ++p) {
      std::vector<Values> coefficients;
      for (std::size_t i = 0; i < crx::kWaveletBands; ++i) {
        Values band(sizes[i].width * sizes[i].height, i == 0 ? low : 0);
        if (seed != 0) {
          for (auto& v : band) v += noise(i == 0 ? 200 : 20);
        }
        coefficients.push_back(std::move(band));
      }
      auto bands = wavelet_bands(coefficients, sizes, std::vector<std::uint8_t>(10, 4));
      for (auto& band : bands) band.padding = 2;
      tile.planes.push_back(std::move(bands));
    }
    tiles.push_back(std::move(tile));
  }
  return assemble(c, tiles);
}

}  // namespace osprane::raw::crx_testing
