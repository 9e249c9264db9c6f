#include "raw/codecs/huffman12.h"

#include "base/format.h"

namespace osprane::raw::vendor::pef {

RawResult<Huffman> Huffman::build(std::span<const HuffmanCode> codes) {
  Huffman table;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const HuffmanCode& entry = codes[i];
    if (entry.length == 0) continue;
    if (i > kMaxSymbol || entry.length > kLookupBits) {
      return std::unexpected(RawError::unsupported(base::format("PEF Huffman code of length {}", entry.length)));
    }
    if (entry.code >= kEntries) {
      return std::unexpected(
          RawError::corrupt(base::format("Huffman code 0x{:04X} of length {} exceeds 12 bits", entry.code, entry.length)));
    }
    const unsigned spare = kLookupBits - entry.length;
    const std::size_t first = (std::size_t{entry.code} >> spare) << spare;
    const std::size_t span = std::size_t{1} << spare;
    for (std::size_t slot = first; slot < first + span; ++slot) {
      if (table.table_[slot].length == 0) {
        table.table_[slot] = {static_cast<std::uint8_t>(i), entry.length};
      }
    }
  }
  return table;
}

RawResult<Huffman> Huffman::build_canonical(std::span<const std::uint8_t> counts,
                                            std::span<const std::uint8_t> symbols) {
  Huffman table;
  std::uint32_t code = 0;
  std::size_t next = 0;
  for (std::size_t l = 0; l < counts.size(); ++l) {
    const unsigned length = static_cast<unsigned>(l + 1);
    if (counts[l] != 0 && length > kLookupBits) {
      return std::unexpected(RawError::unsupported(base::format("Huffman code of length {}", length)));
    }
    for (unsigned i = 0; i < counts[l]; ++i, ++code, ++next) {
      if (next >= symbols.size() || symbols[next] > kMaxSymbol || code >= (std::uint32_t{1} << length)) {
        return std::unexpected(RawError::corrupt("Huffman table with more codes than its lengths hold"));
      }
      const unsigned spare = kLookupBits - length;
      const std::size_t first = std::size_t{code} << spare;
      for (std::size_t slot = first; slot < first + (std::size_t{1} << spare); ++slot) {
        table.table_[slot] = {symbols[next], static_cast<std::uint8_t>(length)};
      }
    }
    code <<= 1;
  }
  return table;
}

}  // namespace osprane::raw::vendor::pef
