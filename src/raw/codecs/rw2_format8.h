// Panasonic RW2 raw format 8: the mosaic stored as vertical strips, each its
// own Huffman-coded bit stream of 2x2 quads with four running predictors.
// The strips decode in parallel, each into its own band of columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/bytes.h"
#include "raw/codecs/huffman12.h"
#include "raw/error.h"

namespace osprane::raw::vendor::rw2 {

// Difference categories 0 to 16: category s carries s bits.
inline constexpr std::size_t kFormat8Categories = 17;

// One category's code as stored: its length and its value in that many bits.
struct CodePair {
  std::uint16_t length = 0;
  std::uint16_t code = 0;
};

// One strip: its data (the bytes holding `bits` bits), its width in columns
// and its height in rows. Strips sit side by side in order.
struct Strip {
  io::Bytes data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bits = 0;
};

// The lookup of the seventeen categories' codes. A code that another,
// shorter code starts with loses its place (its bits read as the shorter
// code's); codes over 12 bits, codes that do not fit their length and two
// categories with one code are refused.
RawResult<pef::Huffman> code_table(std::span<const CodePair, kFormat8Categories> pairs);

// Decodes every strip into `out` (rows of `width` samples, zeroed by the
// caller); strip j owns the columns after those of strips 0 to j - 1 and
// its own height of rows. Strips run in parallel; on failure the error of
// the lowest-numbered failing strip is returned, whatever the thread count.
RawResult<void> decode_strips(std::span<const Strip> strips, const pef::Huffman& table, std::size_t width,
                              std::span<std::uint16_t> out);

}  // namespace osprane::raw::vendor::rw2
