// Sony raw strips read row by row: the curve-compressed layout (16-byte
// blocks coding 16 pixels of one colour as 7-bit steps above a block
// minimum, then a tone curve), 12-bit pairs packed in three bytes, and the
// test that catches 16-bit strips stored in the other byte order than the
// file declares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/bytes.h"

namespace osprane::raw::vendor::arw {

// The tone curve of curve-compressed strips: 11-bit codes to 14-bit values.
using CurveLookup = std::array<std::uint16_t, 2048>;

// The knots used when the raw directory has no tone-curve tag.
inline constexpr std::array<std::uint64_t, 4> kDefaultCurveKnots = {8000, 10400, 12900, 14100};

// The lookup of the tone-curve knots (only the first four count; missing
// ones sit at the top). The curve climbs by 1 per step up to the first
// knot / 4, then by 2, 4, 8 and 16 past each further knot.
CurveLookup code_curve(std::span<const std::uint64_t> knots);

// Row `row` of a curve-compressed strip (`width` bytes and pixels per row)
// into `out` (width samples, zero on entry). A row not wholly inside the
// strip stays zero; a tail shorter than 32 pixels is mapped from code 0.
void decode_curve_row(std::size_t row, std::span<std::uint16_t> out, io::Bytes strip, std::size_t width,
                      const CurveLookup& lookup);

// Row `row` of a 12-bit packed strip of `stride` bytes per row into `out`
// (zero on entry): three bytes hold two pixels, the middle byte's low nibble
// topping the first, its high nibble the bottom of the second. A row not
// wholly inside the strip stays zero.
void unpack12_row(std::size_t row, std::span<std::uint16_t> out, io::Bytes strip, std::size_t stride);

// The byte order of the 16-bit words of an uncompressed strip of `bits`
// significant bits: the other order than the declared one when more than
// 1 % of about 65,536 sampled words are out of range in the declared order
// and none in the other; else the declared order.
io::ByteOrder word16_order(io::Bytes strip, std::uint32_t bits, io::ByteOrder declared);

}  // namespace osprane::raw::vendor::arw
