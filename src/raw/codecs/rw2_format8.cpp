#include "raw/codecs/rw2_format8.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "base/contract.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/parallel.h"
#include "io/bit_reader.h"

namespace osprane::raw::vendor::rw2 {
namespace {

constexpr std::array<std::uint8_t, 256> kReversedBits = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// Quad positions in coding order: top-left, bottom-left, top-right,
// bottom-right, as (column, row) offsets.
constexpr std::array<std::array<std::size_t, 2>, 4> kQuad{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}};

// Decodes one strip whose first column is `column`; `stop` tells it to give
// up because a strip before it has failed.
RawResult<void> decode_strip(const Strip& strip, const pef::Huffman& table, std::size_t column, std::size_t width,
                             std::span<std::uint16_t> out, const std::atomic<std::size_t>& first_failed,
                             std::size_t index) {
  // The stream is stored least significant bit first within each byte;
  // reversing a private copy keeps the reader most significant bit first.
  std::vector<std::uint8_t> bytes(strip.data.size());
  std::transform(strip.data.begin(), strip.data.end(), bytes.begin(), [](std::uint8_t b) { return kReversedBits[b]; });
  io::BitReader<io::MsbBits> reader{io::Bytes(bytes)};
  std::array<std::int32_t, 4> pred{};
  std::array<std::int32_t, 4> saved{};
  const std::size_t row_pairs = (std::size_t{strip.height} + 1) / 2;
  const std::size_t column_pairs = (std::size_t{strip.width} + 1) / 2;
  for (std::size_t pair = 0; pair < row_pairs; ++pair) {
    if (first_failed.load(std::memory_order_relaxed) < index) return {};
    const std::size_t y0 = 2 * pair;
    pred = saved;
    for (std::size_t q = 0; q < column_pairs; ++q) {
      for (std::size_t p = 0; p < 4; ++p) {
        const pef::Huffman::Entry entry = table.lookup(reader.peek(pef::Huffman::kLookupBits));
        if (entry.length == 0 || entry.symbol > pef::Huffman::kMaxSymbol) {
          return std::unexpected(RawError::corrupt(base::format("RW2 format 8: invalid code in row {}", y0)));
        }
        reader.skip(entry.length);
        std::int32_t diff = 0;
        if (entry.symbol > 0) {
          const unsigned s = entry.symbol;
          const std::int32_t v = static_cast<std::int32_t>(reader.get(s));
          diff = v >= (std::int32_t{1} << (s - 1)) ? v : v - ((std::int32_t{1} << s) - 1);
        }
        pred[p] = base::saturating_add(pred[p], diff);
        const std::size_t x = 2 * q + kQuad[p][0];
        const std::size_t y = y0 + kQuad[p][1];
        if (x < strip.width && y < strip.height) {
          out[y * width + column + x] = static_cast<std::uint16_t>(std::clamp(pred[p], 0, 65535));
        }
      }
      if (q == 0) saved = pred;
    }
    if (reader.consumed_bits() > strip.bits) {
      return std::unexpected(
          RawError::corrupt(base::format("RW2 format 8: strip data ends at row {} of {}", y0, strip.height)));
    }
  }
  return {};
}

}  // namespace

RawResult<pef::Huffman> code_table(std::span<const CodePair, kFormat8Categories> pairs) {
  std::array<pef::HuffmanCode, kFormat8Categories> codes{};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const unsigned length = pairs[i].length;
    const unsigned code = pairs[i].code;
    if (length > pef::Huffman::kLookupBits) {
      return std::unexpected(RawError::unsupported(base::format("RW2 format 8: {}-bit code", length)));
    }
    if (length == 0) continue;
    if (code >= (1u << length)) {
      return std::unexpected(RawError::corrupt("RW2 format 8: code longer than its length"));
    }
    bool shadowed = false;
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      const unsigned other = pairs[j].length;
      if (j == i || other == 0 || other > pef::Huffman::kLookupBits) continue;
      if (other == length && pairs[j].code == code) {
        return std::unexpected(RawError::corrupt("RW2 format 8: two categories with the same code"));
      }
      if (other < length && (code >> (length - other)) == pairs[j].code) shadowed = true;
    }
    if (shadowed) continue;
    codes[i] = pef::HuffmanCode{static_cast<std::uint16_t>(code << (pef::Huffman::kLookupBits - length)),
                                static_cast<std::uint8_t>(length)};
  }
  return pef::Huffman::build(codes);
}

RawResult<void> decode_strips(std::span<const Strip> strips, const pef::Huffman& table, std::size_t width,
                              std::span<std::uint16_t> out) {
  std::vector<std::size_t> columns(strips.size());
  std::size_t column = 0;
  for (std::size_t j = 0; j < strips.size(); ++j) {
    columns[j] = column;
    column += strips[j].width;
  }
  base::require(column <= width, "format 8 strips wider than the image");
  for (const Strip& s : strips) base::require(std::size_t{s.height} * width <= out.size(), "format 8 strip taller than the image");
  // Strips after a failed one stop early; strips before it still run, so
  // the error returned is always that of the lowest-numbered failing strip.
  std::atomic<std::size_t> first_failed{std::numeric_limits<std::size_t>::max()};
  std::mutex guard;
  std::optional<RawError> error;
  base::parallel_ranges(strips.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      if (first_failed.load(std::memory_order_relaxed) < j) return;
      auto done = decode_strip(strips[j], table, columns[j], width, out, first_failed, j);
      if (done) continue;
      const std::lock_guard lock(guard);
      if (j < first_failed.load(std::memory_order_relaxed)) {
        first_failed.store(j, std::memory_order_relaxed);
        error = std::move(done.error());
      }
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace osprane::raw::vendor::rw2
