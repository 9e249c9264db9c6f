// Low-level unpacking of raw samples: bit-packed integers, 32-bit word
// reordering, zlib inflation with an output bound, the TIFF floating-point
// predictor and the DNG 16- and 24-bit floats. The TIFF-style chunk reader
// and vendor decoders share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raw/error.h"

namespace osprane::raw::unpack {

// Fills all of `out` with `bits`-wide samples (1 to 16) packed back to back,
// most significant bit first; bytes past the end of `bytes` read as 0.
void unpack_msb(std::span<const std::uint8_t> bytes, unsigned bits, std::span<std::uint16_t> out);
// The same with the first sample in the low bits of the first byte.
void unpack_lsb(std::span<const std::uint8_t> bytes, unsigned bits, std::span<std::uint16_t> out);
// Samples packed most significant bit first inside 32-bit words stored in
// the file's byte order (a short last word is padded with zero bytes at its
// end).
void unpack_words32_msb(std::span<const std::uint8_t> bytes, unsigned bits, bool big_endian,
                        std::span<std::uint16_t> out);

// The inflated bytes of a zlib stream, at most `limit` of them. A stream
// that ends early gives what it holds; one that would give more than `limit`
// bytes, or is damaged, is a corrupt-data error.
RawResult<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> bytes, std::size_t limit);
// The same, keeping only the first `keep` (at most `limit`) bytes while the
// rest of the stream is still inflated and checked.
RawResult<std::vector<std::uint8_t>> inflate_prefix(std::span<const std::uint8_t> bytes, std::size_t keep,
                                                    std::size_t limit);

// Undoes the TIFF floating-point predictor on one row of `samples` samples
// of `bytes_per_sample` bytes in place: byte differences over `stride`
// bytes, then the byte planes (most significant first) regathered into
// big-endian samples. `row` holds samples × bytes_per_sample bytes.
void undo_float_predictor(std::span<std::uint8_t> row, std::size_t samples, unsigned bytes_per_sample,
                          std::size_t stride);

// IEEE 754 half precision, widened exactly.
float half_to_float(std::uint16_t bits);
// A single-precision value narrowed to half precision, rounded to nearest
// even: results beyond 65504 become infinity, NaN stays a (quiet) NaN,
// small values become subnormals or zero.
std::uint16_t float_to_half(float value);
// The DNG 24-bit float: 1 sign bit, 7 exponent bits (bias 63), 16 mantissa
// bits, in the low 24 bits of `bits`.
float fp24_to_float(std::uint32_t bits);

}  // namespace osprane::raw::unpack
