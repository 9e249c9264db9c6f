// A Huffman lookup of codes up to 12 bits long: one entry per 12-bit
// number, telling which code starts with those bits (its symbol and its
// length). Built from an ordered list of left-aligned codes, where a code's
// symbol is its position in the list. The Pentax, Nikon and Panasonic row
// codecs read the symbol as the number of difference bits that follow.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "raw/error.h"

namespace osprane::raw::vendor::pef {

// One code of the list: its `length` bits are the top bits of the 12-bit
// number `code`; the bits below them are ignored.
struct HuffmanCode {
  std::uint16_t code = 0;
  std::uint8_t length = 0;
};

class Huffman {
 public:
  static constexpr unsigned kLookupBits = 12;
  static constexpr std::size_t kEntries = std::size_t{1} << kLookupBits;
  // Codes past this position cannot be built.
  static constexpr std::size_t kMaxSymbol = 16;

  struct Entry {
    std::uint8_t symbol = 0;
    std::uint8_t length = 0;  // 0: no code starts with these bits
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Entries of length 0 are skipped but still take their position; where
  // codes overlap the one listed first keeps the slot. A code at a position
  // above 16 or longer than 12 bits is refused ("PEF Huffman code of length
  // {}"), as is a code that does not fit in 12 bits.
  static RawResult<Huffman> build(std::span<const HuffmanCode> codes);

  // A canonical code given as the number of codes of each length (1, 2,
  // ...) and the symbols in code order, as JPEG-style tables store it: the
  // first code of the shortest length is all zeros, codes of one length are
  // consecutive, and each length starts at twice the code after the last
  // one. A symbol may take more than one code. Lengths past 12 bits, more
  // codes than the lengths hold, or a symbol above 16 are refused.
  static RawResult<Huffman> build_canonical(std::span<const std::uint8_t> counts,
                                            std::span<const std::uint8_t> symbols);

  // The entry for the next 12 bits of the stream (only the low 12 bits of
  // `bits` are used).
  Entry lookup(std::uint32_t bits) const { return table_[bits & (kEntries - 1)]; }

  friend bool operator==(const Huffman&, const Huffman&) = default;

 private:
  std::array<Entry, kEntries> table_{};
};

}  // namespace osprane::raw::vendor::pef
