// The Sony ARW 6 strip: a little-endian table of up to 16 rectangular tiles,
// each coded by itself as four half-resolution planes (three components in a
// three-level 5/3 wavelet and one residual plane) whose coefficients sit in
// 13 big-endian coded streams. Every stream is cut into halves, each half
// holding the coded lines of one band of plane rows. This file reads the
// tile table, each tile's picture header, group table and stream index
// tables, works out which rows every half carries, runs the tiles in
// parallel and places them in the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/raw_data.h"

namespace osprane::raw::vendor::arw6 {

// Hard limits on what a strip declares, tested before anything is decoded.
inline constexpr std::uint64_t kMaxTiles = 16;
inline constexpr std::uint64_t kMaxTileSamples = std::uint64_t{1} << 30;
// Streams of a tile: LL3 of each component, the detail bands of wavelet
// levels 3, 2 and 1 of each component, and the residual plane.
inline constexpr std::size_t kStreams = 13;
inline constexpr std::size_t kGroups = 5;
inline constexpr std::size_t kResidualStream = 12;
// Bytes of a tile's picture header; the streams start after it.
inline constexpr std::uint64_t kPictureHeaderBytes = 128;

struct TileEntry {
  std::uint64_t offset = 0;  // the tile's data in the strip
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  friend bool operator==(const TileEntry&, const TileEntry&) = default;
};

// One coded stream; positions and sizes in 16-byte units of the tile.
struct StreamRef {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::uint64_t index_units = 0;
  std::uint64_t data_units = 0;
  std::uint8_t group = 0;
  std::uint8_t index = 0;  // within the group
  friend bool operator==(const StreamRef&, const StreamRef&) = default;
};

struct TileHeader {
  std::vector<StreamRef> streams;  // in stream order
  std::uint64_t width = 0;
  std::uint64_t vs = 0;  // rows of each half-resolution plane
};

// One half of a stream: its bytes within the tile and its quantiser indexes.
struct Half {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint32_t q0 = 0;
  std::uint32_t q1 = 0;
  std::uint32_t q2 = 0;
  friend bool operator==(const Half&, const Half&) = default;
};

// The wavelet rows a half carries: for levels 1, 2 and 3 (index 0, 1, 2) the
// low-row and high-row indexes of that level, and its plane rows.
struct HalfRows {
  std::array<std::vector<std::uint64_t>, 3> low;
  std::array<std::vector<std::uint64_t>, 3> high;
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  friend bool operator==(const HalfRows&, const HalfRows&) = default;
};

using Parities = std::array<unsigned, 3>;  // levels 1, 2, 3

// What every decode of a tile starts from.
struct TileLayout {
  io::Bytes tile;
  TileHeader header;
  std::uint64_t hw = 0;     // plane width
  std::uint64_t rows1 = 0;  // plane rows of every stream's first half
  std::uint64_t n = 0;      // TUs per stream (two halves each)
  Parities parities{};
};

// The error texts of the codec by kind.
RawError unsupported(std::string_view message);
RawError corrupt(std::string_view message);

// The tile table, checked against the image's width and height.
RawResult<std::vector<TileEntry>> tile_table(io::Bytes strip, std::uint64_t width, std::uint64_t height);

// Picture header and group table of a tile of the given size.
RawResult<TileHeader> parse_tile_header(io::Bytes tile, std::uint64_t width, std::uint64_t height);

// The residual stream's first half decoded line by line: its row count - 2.
RawResult<std::uint64_t> first_half_shift(io::Bytes tile, std::uint64_t start_unit, std::uint64_t index_units,
                                          std::uint64_t hw);

// The 2n halves of a stream.
RawResult<std::vector<Half>> stream_halves(io::Bytes tile, const StreamRef& stream, std::uint64_t n);

// The rows half k carries when the first half has s + 2 rows.
HalfRows half_layout(std::uint64_t k, std::uint64_t s, std::uint64_t vs, const Parities& parities);

// Rows of the given parity become low indexes, the others high indexes.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> split(const std::vector<std::uint64_t>& rows,
                                                                         unsigned parity);

// Tile `index` of the table laid out; `full` adds the geometry test of a
// full decode.
RawResult<TileLayout> tile_layout(io::Bytes strip, const std::vector<TileEntry>& tiles, std::size_t index, bool full);

// The strip decoded into width x height samples in row order, or with
// `header_only` every tile validated down to its halves and nothing decoded
// (an empty list).
RawResult<U16Samples> decode(io::Bytes strip, std::uint64_t width, std::uint64_t height, bool header_only);

}  // namespace osprane::raw::vendor::arw6
