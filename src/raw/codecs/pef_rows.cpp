#include "raw/codecs/pef_rows.h"

#include <algorithm>
#include <array>
#include "base/format.h"

#include "base/numbers.h"
#include "io/bit_reader.h"

namespace osprane::raw::vendor::pef {

RawResult<U16Samples> decode_huffman(io::Bytes data, const Huffman& table, std::size_t width, std::size_t height,
                                     std::uint32_t bits) {
  const std::uint64_t data_bits = std::uint64_t{data.size()} * 8;
  if (data_bits < std::uint64_t{width} * height) {
    return std::unexpected(RawError::corrupt(base::format(
        "PEF: {} x {} samples need more than the {} bytes of data there", width, height, data.size())));
  }
  const std::int32_t largest = static_cast<std::int32_t>((std::uint32_t{1} << std::min<std::uint32_t>(bits, 16)) - 1);
  U16Samples out = U16Samples::uninitialized(width * height);
  io::BitReader<io::MsbBits> reader(data);
  std::array<std::array<std::int32_t, 2>, 2> vertical{};
  std::array<std::int32_t, 2> horizontal{};
  for (std::size_t y = 0; y < height; ++y) {
    std::uint16_t* row = out.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const Huffman::Entry entry = table.lookup(reader.peek(Huffman::kLookupBits));
      if (entry.length == 0 || entry.symbol > Huffman::kMaxSymbol) {
        return std::unexpected(RawError::corrupt(base::format("PEF: invalid Huffman code at row {}", y)));
      }
      reader.skip(entry.length);
      std::int32_t diff = 0;
      if (entry.symbol > 0) {
        const std::uint32_t length = entry.symbol;
        const std::int32_t v = static_cast<std::int32_t>(reader.get(length));
        const std::int32_t half = std::int32_t{1} << (length - 1);
        diff = v >= half ? v : v - ((std::int32_t{1} << length) - 1);
      }
      std::int32_t& predictor = x < 2 ? vertical[y & 1][x] : horizontal[x & 1];
      const auto sum = base::checked_add(predictor, diff);
      if (!sum) return std::unexpected(RawError::corrupt(base::format("PEF: predictor out of range at row {}", y)));
      predictor = *sum;
      if (x < 2) horizontal[x] = predictor;
      row[x] = static_cast<std::uint16_t>(std::clamp(predictor, 0, largest));
    }
    if (reader.consumed_bits() > data_bits) {
      return std::unexpected(RawError::corrupt(base::format("PEF: data ends at row {} of {}", y, height)));
    }
  }
  return out;
}

}  // namespace osprane::raw::vendor::pef
