#include "raw/codecs/nef_rows.h"

#include <algorithm>
#include <span>

#include "base/format.h"
#include "base/numbers.h"
#include "io/bit_reader.h"
#include "io/byte_cursor.h"
#include "raw/codecs/huffman12.h"

namespace osprane::raw::vendor::nefc {
namespace {

constexpr std::size_t kPredictorsEnd = 10;
constexpr std::size_t kCurveStart = 12;
constexpr std::size_t kSplitRowAt = 562;
constexpr std::uint8_t kCurvePresent = 0x44;
constexpr std::uint8_t kNoCurve = 0x46;
constexpr std::uint8_t kExactCurve = 0x10;
constexpr std::uint8_t kFullRangeCurve = 0x20;
constexpr std::uint8_t kQuarterRangeCurve = 0x40;
// Bits past the end of the data a decoder may read (the stream's tail is
// not padded by the cameras).
constexpr std::uint64_t kSlackBits = 64;
constexpr std::size_t kMaxSpareFixedRows = 4;

// Codes per length (1, 2, ...) and the symbols in code order.
struct TreeSpec {
  std::span<const std::uint8_t> counts;
  std::span<const std::uint8_t> symbols;
};

// The tables with a curve are the ones the cameras write for lossy files:
// differences of up to 12 (12-bit) and 14 bits (14-bit) need the two 10-bit
// codes. The 12-bit table's last code repeats symbol 0.
constexpr std::uint8_t kCurve12Counts[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2};
constexpr std::uint8_t kCurve12Symbols[] = {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12, 0};
constexpr std::uint8_t kCurve14Counts[] = {0, 1, 4, 3, 1, 1, 1, 1, 1, 2};
constexpr std::uint8_t kCurve14Symbols[] = {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14};
constexpr std::uint8_t kPlain12Counts[] = {0, 1, 4, 2, 3, 1, 2};
constexpr std::uint8_t kPlain12Symbols[] = {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12};
constexpr std::uint8_t kPlain14Counts[] = {0, 1, 4, 2, 2, 3, 1, 2};
constexpr std::uint8_t kPlain14Symbols[] = {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14};

// A fixed-rate record: prefix code, its length, and the difference length.
struct FixedRecord {
  std::uint32_t code;
  unsigned prefix;
  unsigned n;
};

constexpr FixedRecord kFixed12[] = {{0, 2, 9},  {2, 3, 10}, {3, 3, 8},  {4, 3, 7},   {5, 3, 6},  {6, 3, 5},
                                    {14, 4, 4}, {30, 5, 3}, {62, 6, 2}, {126, 7, 1}, {254, 8, 0}};
constexpr FixedRecord kFixed14[] = {{0, 2, 8},   {2, 3, 12},  {3, 3, 11},  {4, 3, 10},  {5, 3, 9},
                                    {6, 3, 7},   {14, 4, 6},  {30, 5, 5},  {62, 6, 4},  {126, 7, 3},
                                    {254, 8, 2}, {510, 9, 1}, {1022, 10, 0}};

unsigned word_bits(std::uint32_t bits) { return bits == 12 ? 8 : 10; }

TreeSpec tree_spec(bool curve, std::uint32_t bits) {
  return curve ? (bits == 12 ? TreeSpec{kCurve12Counts, kCurve12Symbols} : TreeSpec{kCurve14Counts, kCurve14Symbols})
               : (bits == 12 ? TreeSpec{kPlain12Counts, kPlain12Symbols} : TreeSpec{kPlain14Counts, kPlain14Symbols});
}

}  // namespace

std::array<pef::HuffmanCode, pef::Huffman::kMaxSymbol + 1> tree_codes(bool curve, std::uint32_t bits) {
  const TreeSpec spec = tree_spec(curve, bits);
  std::array<pef::HuffmanCode, pef::Huffman::kMaxSymbol + 1> codes{};
  std::uint32_t code = 0;
  std::size_t next = 0;
  for (std::size_t l = 0; l < spec.counts.size(); ++l) {
    const unsigned length = static_cast<unsigned>(l + 1);
    for (unsigned i = 0; i < spec.counts[l]; ++i, ++code, ++next) {
      const std::uint8_t symbol = spec.symbols[next];
      if (symbol > pef::Huffman::kMaxSymbol || codes[symbol].length != 0) continue;  // its first code only
      codes[symbol] = {static_cast<std::uint16_t>(code << (pef::Huffman::kLookupBits - length)),
                       static_cast<std::uint8_t>(length)};
    }
    code <<= 1;
  }
  return codes;
}

namespace {

RawError unsupported_bits(std::uint32_t bits) {
  return RawError::unsupported(base::format("Nikon compressed NEF with {}-bit samples", bits));
}

RawError too_short(std::size_t length) {
  return RawError::corrupt(base::format("NEF: linearization table too short ({} bytes)", length));
}

}  // namespace

RawResult<LinearizationTable> parse_table(io::Bytes block, bool big_endian, std::uint32_t bits) {
  if (bits != 12 && bits != 14) return std::unexpected(unsupported_bits(bits));
  if (block.size() < kPredictorsEnd) return std::unexpected(too_short(block.size()));
  const io::ByteOrder order = big_endian ? io::ByteOrder::Big : io::ByteOrder::Little;
  LinearizationTable table;
  for (std::size_t i = 0; i < 4; ++i) {
    table.predictors[i / 2][i % 2] = io::load<std::uint16_t>(block, 2 + 2 * i, order);
  }
  const std::uint8_t v1 = block[0];
  const std::uint8_t v2 = block[1];
  if (v1 == kNoCurve) return table;
  if (v1 != kCurvePresent || (v2 != kExactCurve && v2 != kFullRangeCurve && v2 != kQuarterRangeCurve)) {
    return std::unexpected(
        RawError::unsupported(base::format("Nikon compressed NEF version {:#04x} {:#04x}", v1, v2)));
  }
  if (block.size() < kCurveStart) return std::unexpected(too_short(block.size()));
  const std::size_t n = io::load<std::uint16_t>(block, kPredictorsEnd, order);
  if (block.size() < kCurveStart + 2 * n) return std::unexpected(too_short(block.size()));
  if (n < 2) return std::unexpected(RawError::corrupt(base::format("NEF: linearization curve of {} points", n)));
  std::vector<std::uint16_t> points(n);
  for (std::size_t i = 0; i < n; ++i) points[i] = io::load<std::uint16_t>(block, kCurveStart + 2 * i, order);
  if (v2 == kExactCurve) {
    table.curve = std::move(points);
    return table;
  }
  if (block.size() >= kSplitRowAt + 2) table.split_row = io::load<std::uint16_t>(block, kSplitRowAt, order);
  const std::uint32_t max = std::uint32_t{1} << (v2 == kFullRangeCurve ? bits : bits - 2);
  if (n - 1 > max || max % (n - 1) != 0) {
    return std::unexpected(
        RawError::unsupported(base::format("NEF: {}-point lossy curve for {}-bit data", n, bits)));
  }
  const std::uint32_t step = max / static_cast<std::uint32_t>(n - 1);
  std::vector<std::uint16_t> curve;
  curve.reserve(max + 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint32_t a = points[i];
    const std::uint32_t b = points[i + 1];
    for (std::uint32_t k = 0; k < step; ++k) {
      curve.push_back(static_cast<std::uint16_t>(((step - k) * a + k * b) / step));
    }
  }
  curve.push_back(points.back());
  table.curve = std::move(curve);
  return table;
}

std::vector<FixedWord> fixed_word_table(std::uint32_t bits) {
  const unsigned length = word_bits(bits);
  const std::span<const FixedRecord> records = bits == 12 ? std::span<const FixedRecord>(kFixed12)
                                                          : std::span<const FixedRecord>(kFixed14);
  std::vector<FixedWord> table(std::size_t{1} << length);
  for (const FixedRecord& r : records) {
    const unsigned e = length - r.prefix;
    for (std::uint32_t o = 0; o < (std::uint32_t{1} << e); ++o) {
      std::int32_t diff = 0;
      if (r.n == 0) {
        diff = 0;
      } else if (r.n > e) {
        const unsigned s = r.n - e;
        const std::int32_t top = static_cast<std::int32_t>(o << s);
        diff = top + (std::int32_t{1} << (s - 1));
        if (top < (std::int32_t{1} << (r.n - 1))) diff -= std::int32_t{1} << r.n;
      } else {
        diff = static_cast<std::int32_t>(o);
        if (diff < (std::int32_t{1} << (r.n - 1))) diff -= (std::int32_t{1} << r.n) - 1;
      }
      table[(r.code << e) | o] = {true, diff};
    }
  }
  return table;
}

RawResult<U16Samples> decode_rows(io::Bytes data, std::size_t width, std::size_t height, std::size_t rows_wanted,
                                  std::uint32_t bits, const LinearizationTable& table) {
  if (bits != 12 && bits != 14) return std::unexpected(unsupported_bits(bits));
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &pixels) || pixels == 0 ||
      pixels > kMaxPixels) {
    return std::unexpected(RawError::limit("NEF image size"));
  }
  if (data.size() < pixels / 4) {
    return std::unexpected(RawError::corrupt(
        base::format("NEF: {} bytes of compressed data for {}x{} pixels", data.size(), width, height)));
  }
  const std::size_t rows = std::min(height, rows_wanted);
  const TreeSpec spec = tree_spec(table.curve.has_value(), bits);
  auto tree = pef::Huffman::build_canonical(spec.counts, spec.symbols);
  if (!tree) return std::unexpected(tree.error());
  const pef::Huffman& huffman = *tree;
  const std::span<const std::uint16_t> curve = table.curve ? std::span<const std::uint16_t>(*table.curve)
                                                           : std::span<const std::uint16_t>();
  const std::int32_t max_value = table.curve ? static_cast<std::int32_t>(curve.size()) - 1
                                             : static_cast<std::int32_t>((1u << bits) - 1);
  const std::size_t split = table.split_row;
  if (split != 0 && split >= height) {
    return std::unexpected(
        RawError::corrupt(base::format("NEF: split row {} outside the {} rows", split, height)));
  }
  const unsigned word_length = word_bits(bits);
  const std::vector<FixedWord> words = split != 0 ? fixed_word_table(bits) : std::vector<FixedWord>{};

  U16Samples out(width * rows);
  const std::uint64_t data_bits = std::uint64_t{data.size()} * 8;
  io::BitReader<io::MsbBits> reader(data);
  auto vertical = table.predictors;
  std::array<std::int32_t, 2> horizontal{};
  std::uint64_t out_of_range = 0;
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint16_t* row = out.data() + y * width;
    const bool huffman_row = split == 0 || y < split;
    for (std::size_t x = 0; x < width; ++x) {
      std::int32_t diff = 0;
      if (huffman_row) {
        // A code (at most 12 bits) and its difference (at most 16) fit in
        // one 32-bit look-ahead: one refill test per sample.
        const std::uint32_t ahead = reader.peek(32);
        const pef::Huffman::Entry entry = huffman.lookup(ahead >> (32 - pef::Huffman::kLookupBits));
        if (entry.length == 0 || entry.symbol > pef::Huffman::kMaxSymbol) [[unlikely]] {
          return std::unexpected(RawError::corrupt(base::format("NEF: invalid Huffman code at row {}", y)));
        }
        const unsigned m = entry.symbol;
        reader.skip(entry.length + m);
        if (m > 0) {
          const std::int32_t v = static_cast<std::int32_t>((ahead << entry.length) >> (32 - m));
          diff = v >= (std::int32_t{1} << (m - 1)) ? v : v - (std::int32_t{1} << m) + 1;
        }
      } else {
        const FixedWord word = words[reader.peek(word_length)];
        if (!word.valid) [[unlikely]] {
          return std::unexpected(RawError::corrupt(base::format("NEF: invalid fixed-rate word at row {}", y)));
        }
        reader.skip(word_length);
        diff = word.difference;
      }
      std::int32_t& predictor = x < 2 ? vertical[y & 1][x] : horizontal[x & 1];
      const auto sum = base::checked_add(predictor, diff);
      if (!sum) [[unlikely]] {
        return std::unexpected(RawError::corrupt(base::format("NEF: predictor out of range at row {}", y)));
      }
      predictor = *sum;
      if (x < 2) horizontal[x] = predictor;
      const std::int32_t value = std::clamp(predictor, 0, max_value);
      if (value != predictor && huffman_row) ++out_of_range;
      row[x] = table.curve ? curve[static_cast<std::size_t>(value)] : static_cast<std::uint16_t>(value);
    }
    if (reader.consumed_bits() > data_bits + kSlackBits) {
      return std::unexpected(
          RawError::corrupt(base::format("NEF: compressed data ends at row {} of {}", y, height)));
    }
  }
  if (split != 0 && rows == height) {
    const std::uint64_t consumed = reader.consumed_bits();
    const std::uint64_t row_bits = std::uint64_t{word_length} * width;
    const bool fits = consumed <= data_bits && (data_bits - consumed) % row_bits < 8 &&
                      (data_bits - consumed) / row_bits <= kMaxSpareFixedRows;
    if (!fits) {
      return std::unexpected(RawError::unsupported(base::format(
          "Nikon \"lossy after split\" NEF whose fixed-rate section (from row {}) does not end within the last byte",
          split)));
    }
  }
  if (out_of_range > (std::uint64_t{width} * rows) / 1000 + 16) {
    return std::unexpected(RawError::corrupt(base::format("NEF: {} decoded values out of range", out_of_range)));
  }
  return out;
}

}  // namespace osprane::raw::vendor::nefc
