// The entropy decoding shared by the lossless JPEG decoders: symbols, the
// extension of difference bits, and the scan loop of full-resolution frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ljpeg/error.h"
#include "ljpeg/ljpeg.h"
#include "ljpeg/ljpeg_predict.h"

namespace osprane::ljpeg {

// "lossless JPEG: {message}" as a corrupt-data error.
LjpegError corrupt(const char* message);

// Room for `count` samples (their values unset: the decoders write every
// one), or a limit error when memory runs out.
LjpegResult<void> allocate_samples(U16Samples& samples, std::uint64_t count);

// T.81 F.2.2.1 EXTEND: the n-bit value v (1 <= n <= 16) as a difference.
inline std::int32_t extend(std::uint32_t v, unsigned n) {
  const auto value = static_cast<std::int32_t>(v);
  return value < (std::int32_t{1} << (n - 1)) ? value - (std::int32_t{1} << n) + 1 : value;
}

// The codes longer than the lookup: T.81's MAXCODE comparison. -1 when no
// code matches.
template <class Reader>
[[gnu::noinline]] int decode_long_symbol(const Huffman& h, Reader& bits) {
  for (unsigned l = Huffman::kLookupBits + 1; l <= 16; ++l) {
    const auto code = static_cast<std::int32_t>(bits.peek(l));
    if (code <= h.maxcode[l]) {
      bits.skip(l);
      const std::int64_t index = std::int64_t{h.valptr[l]} + code - h.mincode[l];
      if (index < 0 || index >= static_cast<std::int64_t>(h.values.size())) return -1;
      return h.values[static_cast<std::size_t>(index)];
    }
  }
  return -1;
}

// The next symbol, -1 for an invalid code.
template <class Reader>
inline int decode_symbol(const Huffman& h, Reader& bits) {
  const Huffman::Entry entry = h.lookup[bits.peek(Huffman::kLookupBits)];
  if (entry.length != 0) [[likely]] {
    bits.skip(entry.length);
    return entry.symbol;
  }
  return decode_long_symbol(h, bits);
}

// The difference of category s: none for 0, 32768 for 16, otherwise s
// extra bits (at most 16) extended.
template <class Reader>
inline std::int32_t read_difference(int s, Reader& bits) {
  if (s == 0) return 0;
  if (s == 16) return 32768;
  const unsigned n = s > 16 ? 16u : static_cast<unsigned>(s);
  return extend(bits.get(n), n);
}

// A second lookup over the next 12 bits that resolves a code together with
// its extra bits into the difference, for the common short codes of small
// differences; everything else takes the path of decode_symbol. Same
// results, one step per sample for most raw data.
struct DifferenceTable {
  static constexpr unsigned kBits = 12;
  struct Entry {
    std::int16_t difference = 0;
    std::uint8_t length = 0;  // code and extra bits; 0: not resolved here
    std::uint8_t unused = 0;
  };
  std::array<Entry, 1u << kBits> entries{};
  const Huffman* huffman = nullptr;

  explicit DifferenceTable(const Huffman& h) : huffman(&h) {
    // Codes of up to 10 bits are those of the 10-bit lookup.
    for (std::uint32_t i = 0; i < (1u << Huffman::kLookupBits);) {
      const Huffman::Entry e = h.lookup[i];
      const unsigned l = e.length;
      if (l == 0) {
        ++i;
        continue;
      }
      const unsigned s = e.symbol;
      const std::uint32_t code = i >> (Huffman::kLookupBits - l);
      if (s <= 15 && l + s <= kBits) {
        for (std::uint32_t v = 0; v < (1u << s); ++v) {
          const std::uint32_t first = ((code << s) | v) << (kBits - l - s);
          const Entry entry{static_cast<std::int16_t>(s == 0 ? 0 : extend(v, s)), static_cast<std::uint8_t>(l + s), 0};
          std::fill_n(entries.begin() + first, 1u << (kBits - l - s), entry);
        }
      }
      i += 1u << (Huffman::kLookupBits - l);
    }
  }
};

// The next difference; false for an invalid code.
template <class Reader>
inline bool decode_difference(const DifferenceTable& t, Reader& bits, std::int32_t& difference) {
  const DifferenceTable::Entry e = t.entries[bits.peek(DifferenceTable::kBits)];
  if (e.length != 0) [[likely]] {
    bits.skip(e.length);
    difference = e.difference;
    return true;
  }
  const int s = decode_symbol(*t.huffman, bits);
  if (s < 0) [[unlikely]]
    return false;
  difference = read_difference(s, bits);
  return true;
}

using ScanTables = std::array<const DifferenceTable*, 4>;

// Where decoded lines go: line k starts at first + k × stride.
struct Lines {
  std::uint16_t* first = nullptr;
  std::size_t stride = 0;
};

namespace detail {

// Decodes MCUs [x0, x1) of one line. Within such a run no restart happens,
// so only its first MCU can take P0; a run on the first line after the start
// or a restart predicts from the left. False on an invalid code.
template <int kPredictor, std::size_t kComponents, class Reader>
bool decode_run(Reader& bits, const ScanTables& tables, std::uint16_t* row, const std::uint16_t* above,
                std::size_t x0, std::size_t x1, bool first_line, bool first_mcu, std::int32_t p0) {
  constexpr std::size_t C = kComponents;
  // The columns [from, to) with one prediction rule, chosen once per run.
  auto columns = [&](std::size_t from, std::size_t to, auto prediction) {
    for (std::size_t x = from; x < to; ++x) {
      for (std::size_t c = 0; c < C; ++c) {
        const std::size_t i = x * C + c;
        std::int32_t d;
        if (!decode_difference(*tables[c], bits, d)) [[unlikely]]
          return false;
        row[i] = static_cast<std::uint16_t>(prediction(x, i) + d);
      }
    }
    return true;
  };
  if (x0 >= x1) return true;
  if (!columns(x0, x0 + 1, [&](std::size_t x, std::size_t i) {
        return predict_at(kPredictor, first_mcu, first_line, x, i, C, row, above, p0);
      })) {
    return false;
  }
  if (first_line || kPredictor == 1) {
    return columns(x0 + 1, x1, [&](std::size_t, std::size_t i) -> std::int32_t { return row[i - C]; });
  }
  return columns(x0 + 1, x1, [&](std::size_t, std::size_t i) {
    return predict(kPredictor, row[i - C], above[i], above[i - C]);
  });
}

template <int kPredictor, std::size_t kComponents, class Reader>
LjpegResult<void> decode_lines(Reader& bits, const Header& header, const ScanTables& tables, Lines out) {
  const std::size_t width = header.width;
  const std::uint32_t interval = header.restart_interval;
  const std::int32_t p0 = std::int32_t{1} << (header.precision - header.point_transform - 1);
  bool first_line = true;
  std::uint32_t counter = interval;
  for (std::size_t y = 0; y < header.height; ++y) {
    std::uint16_t* row = out.first + y * out.stride;
    const std::uint16_t* above = y > 0 ? row - out.stride : nullptr;
    bool first_mcu = first_line;
    std::size_t x = 0;
    while (x < width) {
      std::size_t run = width - x;
      if (interval > 0) {
        if (counter == 0) {
          if (!bits.restart()) return std::unexpected(corrupt("missing restart marker"));
          first_mcu = first_line = true;
          counter = interval;
        }
        run = std::min<std::size_t>(run, counter);
        counter -= static_cast<std::uint32_t>(run);
      }
      if (!decode_run<kPredictor, kComponents>(bits, tables, row, above, x, x + run, first_line, first_mcu, p0)) {
        return std::unexpected(corrupt("invalid Huffman code"));
      }
      first_mcu = false;
      x += run;
    }
    first_line = false;
    if (bits.padded_bits() > 512) return std::unexpected(corrupt("entropy data exhausted"));
  }
  return {};
}

template <int kPredictor, class Reader>
LjpegResult<void> decode_components(Reader& bits, const Header& header, const ScanTables& tables, Lines out) {
  switch (header.ids.size()) {
    case 1: return decode_lines<kPredictor, 1>(bits, header, tables, out);
    case 2: return decode_lines<kPredictor, 2>(bits, header, tables, out);
    case 3: return decode_lines<kPredictor, 3>(bits, header, tables, out);
    default: return decode_lines<kPredictor, 4>(bits, header, tables, out);
  }
}

}  // namespace detail

// Decodes the scan of a frame of 1 to 4 components at full resolution into
// `out` (height lines of width × components samples), with the header's predictor
// (0 to 7), restarts and the check for exhausted data after every line. The
// point transform is the caller's.
template <class Reader>
LjpegResult<void> decode_scan(Reader& bits, const Header& header, const ScanTables& tables, Lines out) {
  switch (header.predictor) {
    case 0: return detail::decode_components<0>(bits, header, tables, out);
    case 1: return detail::decode_components<1>(bits, header, tables, out);
    case 2: return detail::decode_components<2>(bits, header, tables, out);
    case 3: return detail::decode_components<3>(bits, header, tables, out);
    case 4: return detail::decode_components<4>(bits, header, tables, out);
    case 5: return detail::decode_components<5>(bits, header, tables, out);
    case 6: return detail::decode_components<6>(bits, header, tables, out);
    default: return detail::decode_components<7>(bits, header, tables, out);
  }
}

}  // namespace osprane::ljpeg
