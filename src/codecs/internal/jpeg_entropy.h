// The entropy-coding layer of the program's own baseline JPEG encoder:
// quantised blocks to Huffman tokens with symbol counts, Huffman tables
// optimised for the counts (ITU-T T.81 Annex K.2, lengths limited to 16),
// canonical codes, DHT segments, and the bit writer of one restart band.
// Every tie-break here decides the bytes of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace osprane::codecs::jpeg_par {

// 64 quantised coefficients in natural order: 8 × vertical + horizontal frequency.
using Coefficients = std::array<std::int16_t, 64>;

// Table indices: 0 luminance DC, 1 luminance AC, 2 chrominance DC, 3 chrominance AC.
inline constexpr int TABLES = 4;

// Symbol counts per [table index][symbol], saturating when merged.
using Frequencies = std::array<std::array<std::uint64_t, 256>, TABLES>;

// One Huffman symbol to write, with its extra bits, in 32 bits:
// bits 0-7 symbol, 8-9 table index, 10-13 extra-bit count, 14-29 extra bits.
using Token = std::uint32_t;

inline constexpr Token make_token(unsigned symbol, unsigned table, unsigned extra_count, unsigned extra) {
  return static_cast<Token>(symbol | (table << 8) | (extra_count << 10) | ((extra & 0xFFFFu) << 14));
}

// The natural-order index of each zig-zag position (ITU-T T.81 Figure A.6).
inline constexpr std::array<std::uint8_t, 64> ZIGZAG = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Appends the block's tokens (DC difference, AC run/size pairs, ZRL, EOB)
// and counts them; `predictor` is the component's running DC value.
void tokenize_block(const Coefficients& block, std::int32_t& predictor, bool chroma, std::vector<Token>& tokens,
                    Frequencies& counts);

// The most tokens one block can give: DC, 63 AC values, and three ZRLs
// (which only come before a value, so never beside 63 values).
inline constexpr std::size_t MAX_BLOCK_TOKENS = 67;

// The same into room for MAX_BLOCK_TOKENS at `out`; returns the end of what
// it wrote.
Token* tokenize_block(const Coefficients& block, std::int32_t& predictor, bool chroma, Token* out,
                      Frequencies& counts);

// A DHT table: how many codes of each length 1..16, and the symbols in code order.
struct HuffmanTable {
  std::array<std::uint8_t, 16> bits{};
  std::vector<std::uint8_t> values;
  friend bool operator==(const HuffmanTable&, const HuffmanTable&) = default;
};

// The optimal table for the counts of one table's 256 symbols.
HuffmanTable optimal_table(const std::array<std::uint64_t, 256>& frequencies);

// The table of unlimited code sizes per symbol (index 256 is the reserved
// pseudo-symbol, 0 for a symbol without a code): lengths brought down to
// 16, the pseudo-symbol's code removed, values in order of size.
HuffmanTable table_from_code_sizes(const std::array<int, 257>& codesize);

// The canonical codes of four tables, indexed by table index × 256 + symbol;
// length 0 for a symbol without a code.
struct Huff {
  struct Code {
    std::uint16_t code = 0;
    std::uint8_t length = 0;
  };
  std::array<Code, TABLES * 256> codes{};

  // Tables in table-index order; grey images pass two.
  static Huff build(const std::vector<HuffmanTable>& tables);
};

// The band's tokens as entropy-coded bytes with 0xFF stuffing, padded with
// 1-bits to a whole byte.
std::vector<std::uint8_t> write_band(const std::vector<Token>& tokens, const Huff& huff);

// The most bytes the band writer can give for this many tokens: at most 31
// bits each, every byte possibly stuffed, and the padding byte.
inline constexpr std::size_t write_band_bound(std::size_t tokens) { return tokens * 8 + 2; }

// The same into room for write_band_bound bytes at `out`; returns the count written.
std::size_t write_band(std::span<const Token> tokens, const Huff& huff, std::uint8_t* out);

// Appends one DHT segment; class_id holds the class in the high nibble
// (0 DC, 1 AC) and the table id in the low nibble.
void dht(std::vector<std::uint8_t>& out, std::uint8_t class_id, const HuffmanTable& table);

}  // namespace osprane::codecs::jpeg_par
