// The entropy coding of Canon's CRX pictures (CR3): adaptive Golomb-Rice
// code words with a run mode, read most significant bit first, and the two
// whole-array decoders built from them: the lossless plane (every plane of
// a lossless picture and the low band of a wavelet plane) and the map of
// quantisation parameters of an adaptively quantised tile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "io/bit_reader.h"
#include "io/bytes.h"
#include "raw/error.h"

namespace osprane::raw::vendor::crx {

struct Tile;

// Every corrupt-data text of the codec starts with this.
inline constexpr std::string_view kErrorPrefix = "Canon CRX: ";

// RawError::Corrupt with the codec's prefix.
RawError corrupt(std::string_view message);

// Decoded values stay within 21 signed bits.
inline constexpr std::int32_t kMinValue = -(std::int32_t{1} << 20);
inline constexpr std::int32_t kMaxValue = (std::int32_t{1} << 20) - 1;
// The largest Rice parameter.
inline constexpr unsigned kMaxRice = 20;
// Planes and bands hold at most this many values.
inline constexpr std::uint64_t kMaxPlaneValues = 50'000'000;
// A QP map holds at most this many values.
inline constexpr std::uint64_t kMaxQpValues = 6'250'000;

// The run-length orders of ITU T.87 (JPEG-LS), indexed by the run index.
inline constexpr std::array<std::uint8_t, 32> kRunOrder = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                                                           4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A bit reader over one stream that fails, rather than reading zeros, at
// the end of the stream.
class Bits {
 public:
  explicit Bits(io::Bytes stream) : stream_(stream), reader_(stream) {}

  // The next n bits (n below 25), first bit most significant.
  RawResult<std::uint32_t> take(unsigned n);
  // One Rice code word of parameter k; 41 zeros and a one escape to a
  // 21-bit value.
  RawResult<std::uint32_t> rice(unsigned k);
  // One code word of a QP map: 23 zeros and a one escape to an 8-bit value.
  RawResult<std::uint32_t> qp_code(unsigned k);
  // The stream was used up exactly: what is left lies in the last byte and
  // is zero.
  RawResult<void> finish() const;

  std::uint64_t position() const { return reader_.consumed_bits(); }

 private:
  // The zero bits before the next one bit, the one consumed; nothing when
  // more than `limit` zeros come first (the extra zero is consumed).
  RawResult<std::optional<unsigned>> zeros(unsigned limit);
  std::uint64_t left() const { return 8 * std::uint64_t{stream_.size()} - reader_.consumed_bits(); }

  io::Bytes stream_;
  io::MsbBitReader reader_;
};

// (u >> 1) XOR -(u AND 1): 0, 1, 2, 3, 4 give 0, -1, 1, -2, 2.
constexpr std::int32_t zigzag(std::uint32_t u) {
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

// The median edge predictor of left a, above b and above-left c.
constexpr std::int64_t median_predict(std::int64_t a, std::int64_t b, std::int64_t c) {
  const std::int64_t lo = a < b ? a : b;
  const std::int64_t hi = a < b ? b : a;
  if (c >= hi) return lo;
  if (c <= lo) return hi;
  return a + b - c;
}

// The Rice parameter after a value with estimate e was coded with k.
constexpr unsigned next_rice(std::uint32_t e, unsigned k) {
  const std::uint64_t step = std::uint64_t{3} << k;
  if (e >= step) {
    k = e < (step << 1) ? k + 1 : k + 2;
  } else if (k > 0 && (e >> (k - 1)) == 0) {
    k = k - 1;
  }
  return k < kMaxRice ? k : kMaxRice;
}

// One run length, at most `remaining`; `index` is the run index, carried
// from run to run.
RawResult<std::uint32_t> run(Bits& bits, unsigned& index, std::uint64_t remaining);

// The column after a run starting at column x of a row of n values, its
// length read with `run`; a run past the row's end is corrupt with the
// text `outside`.
RawResult<std::size_t> run_end(Bits& bits, unsigned& index, std::size_t x, std::size_t n, std::string_view outside);

// width x height values, row after row, centred on zero.
RawResult<std::vector<std::int32_t>> lossless_plane(io::Bytes stream, std::size_t width, std::size_t height);

// The quantisation parameters of one tile: one per 16 x 4 mosaic samples.
struct QpMap {
  std::vector<std::int32_t> values;  // width x height, row after row
  std::size_t width = 0;
  std::size_t height = 0;
};

// The map of a tile tile_width x tile_height mosaic samples large.
RawResult<QpMap> qp_map(io::Bytes stream, std::size_t tile_width, std::size_t tile_height);

// The tile's map, nothing when the tile has no QP data.
RawResult<std::optional<QpMap>> tile_qp(io::Bytes picture, const Tile& tile);

}  // namespace osprane::raw::vendor::crx
