// The line wavelet codec under the Sony ARW 6 tiles: lines of signed samples
// coded in groups of four (a bit depth per group, changed by short codes,
// runs of all-zero groups, magnitudes then signs), and the integer inverse
// 5/3 lifting that joins a low and a high band, one direction at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/bit_reader.h"
#include "raw/error.h"

namespace osprane::raw::llvc {

// Bits most significant first; bytes past the end read as 0 and count as
// consumed, so the caller's budget catches an overrun.
using BitReader = io::MsbBitReader;

// The largest bit depth of a group's magnitudes.
inline constexpr std::uint32_t kMaxDpt = 24;

struct Plane {
  std::vector<std::int32_t> samples;  // rows one after another
  std::size_t width = 0;
  std::size_t height = 0;

  static Plane zeros(std::size_t width, std::size_t height) { return Plane{std::vector<std::int32_t>(width * height), width, height}; }
  friend bool operator==(const Plane&, const Plane&) = default;
};

// The ten bands of a three-level decomposition: LL3; level 3's high-columns
// band (on low rows), high-rows band (on low columns) and high-high band; the
// same three for level 2, then for level 1.
using Bands3 = std::array<Plane, 10>;

// The number of 0 bits (0 to 24) before a 1 bit.
RawResult<std::uint32_t> zeros_then_one(BitReader& reader, std::uint64_t budget);

// One line of `width` samples. `budget` is the number of bits of the whole
// half the reader runs over; no bit beyond it may be used.
RawResult<std::vector<std::int32_t>> vld_decode_line(BitReader& reader, std::uint64_t budget, std::size_t width);

// The low band (samples at 2n + parity) and the high band (2n + 1 - parity)
// joined by inverse 5/3 lifting: rows with `vertical`, else columns.
RawResult<Plane> lines(const Plane& low, const Plane& high, unsigned parity, bool vertical);

// One level of the two-dimensional inverse transform: the low-low band and
// the high-rows, high-columns and high-high bands joined into the plane of
// the next finer level.
RawResult<Plane> inverse_53_2d(const Plane& ll, const Plane& high_rows, const Plane& high_columns,
                               const Plane& high_high, unsigned row_parity);

}  // namespace osprane::raw::llvc
