// Nikon compressed rows: each sample a Huffman-coded bit length followed by
// a difference to a predictor (the same column two rows up for the first two
// columns, two columns to the left otherwise), optionally switching at a
// "split" row to fixed-length words carrying coarsely quantised
// differences. The decoded values index a linearisation curve kept in the
// maker note (tag 0x96).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/bytes.h"
#include "raw/codecs/huffman12.h"
#include "raw/error.h"
#include "raw/raw_data.h"

namespace osprane::raw::vendor::nefc {

// Pictures hold at most this many samples.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

struct LinearizationTable {
  std::optional<std::vector<std::uint16_t>> curve;
  // [row parity][column 0 or 1]
  std::array<std::array<std::int32_t, 2>, 2> predictors{};
  std::uint32_t split_row = 0;  // 0: every row Huffman-coded
  friend bool operator==(const LinearizationTable&, const LinearizationTable&) = default;
};

// The maker note's tag 0x96 block, its numbers in the note's byte order.
RawResult<LinearizationTable> parse_table(io::Bytes block, bool big_endian, std::uint32_t bits);

// The Huffman codes of the row differences, indexed by symbol (the bit
// length of the difference that follows), left-aligned in 12 bits; length 0
// for symbols without a code, and the first code of a symbol that has two.
// Four fixed tables: with or without a curve, 12-bit or 14-bit data.
std::array<pef::HuffmanCode, pef::Huffman::kMaxSymbol + 1> tree_codes(bool curve, std::uint32_t bits);

struct FixedWord {
  bool valid = false;
  std::int32_t difference = 0;
  friend bool operator==(const FixedWord&, const FixedWord&) = default;
};

// The words of the section after the split row: 2^8 entries for 12-bit
// data, 2^10 otherwise.
std::vector<FixedWord> fixed_word_table(std::uint32_t bits);

// width x min(height, rows_wanted) samples decoded from `data` (from the
// first strip's offset to the end of the image data).
RawResult<U16Samples> decode_rows(io::Bytes data, std::size_t width, std::size_t height, std::size_t rows_wanted,
                                  std::uint32_t bits, const LinearizationTable& table);

}  // namespace osprane::raw::vendor::nefc
