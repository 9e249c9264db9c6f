// One ARW 6 tile turned into its samples: every half's lines decoded, the
// three wavelet-coded component planes and the residual plane rebuilt and
// dequantised, combined into 2x2 mosaic blocks by integer lifting, and every
// value mapped through the codec's 4096-entry tone table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raw/codecs/arw6.h"
#include "raw/codecs/llvc.h"

namespace osprane::raw::vendor::arw6 {

// Component planes 0, 1, 2 and the residual plane, each VS x hw.
struct TilePlanes {
  std::vector<llvc::Plane> planes;
};

using Lines = std::vector<std::vector<std::int32_t>>;

// One stream decoded: its halves and the lines of each, in half order.
struct DecodedStream {
  std::vector<Half> halves;
  std::vector<Lines> lines;
};

// A dequantised coefficient: q = 0 keeps the value, otherwise a non-zero m
// becomes sign(m) * min(((2|m| + 1) << (q - 1)) - (|m| mod 2), 2^31 - 1).
std::int32_t dequantise(std::int32_t m, std::uint32_t q);

// One stream's halves decoded, `width` samples per line.
RawResult<DecodedStream> decode_stream(const TileLayout& layout, const StreamRef& stream, std::size_t width,
                                     const std::vector<HalfRows>& rows);

// One band of a level with the row indexes a half fills and its quantiser.
struct BandFill {
  llvc::Plane* band;
  const std::vector<std::uint64_t>* rows;
  std::uint32_t q;
};

// A level's high-columns, high-rows and high-high bands filled from one
// half's lines, in that order.
RawResult<void> fill(const std::array<BandFill, 3>& bands, const Lines& lines);

// Component plane c from its four streams.
RawResult<llvc::Plane> decode_component(std::size_t c, const TileLayout& layout,
                                        const std::vector<DecodedStream>& streams, const std::vector<HalfRows>& rows);

// The planes of a laid-out tile, checked for equal sizes.
RawResult<TilePlanes> decode_tile_planes(const TileLayout& layout);

// The tile's 2 hw x 2 VS samples in row order.
std::vector<std::uint16_t> colour(const TilePlanes& planes);

// Tile `index` of the strip's table decoded.
RawResult<std::vector<std::uint16_t>> decode_tile(io::Bytes strip, const std::vector<TileEntry>& tiles,
                                                  std::size_t index);

}  // namespace osprane::raw::vendor::arw6

namespace osprane::raw::vendor::arw6_curve {

inline constexpr std::size_t kToneEntries = 4096;

// The shared tone table from 12-bit values to samples, built on first use.
const std::array<std::uint16_t, kToneEntries>& table();

}  // namespace osprane::raw::vendor::arw6_curve
