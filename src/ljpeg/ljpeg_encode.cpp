#include "ljpeg/ljpeg_encode.h"

#include <algorithm>
#include <bit>

#include "base/contract.h"
#include "io/byte_writer.h"
#include "ljpeg/ljpeg_predict.h"

namespace osprane::ljpeg {
namespace {

// Difference categories 0 to 16 plus one reserved symbol whose code, the
// longest, is dropped so that no code consists of 1-bits only.
constexpr int kSymbols = 18;
constexpr int kReserved = 17;

unsigned category(std::int32_t d) {
  if (d == 0) return 0;
  if (d == 32768 || d == -32768) return 16;
  return static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(d < 0 ? -d : d)));
}

// The optimal table of one component (T.81 Annex K.2, Figures K.1 to K.4):
// BITS[1..16] and HUFFVAL.
struct Optimal {
  std::array<std::uint8_t, 16> counts{};
  std::vector<std::uint8_t> symbols;
};

Optimal optimal_table(const std::array<std::uint64_t, 17>& frequencies) {
  std::array<std::uint64_t, kSymbols> freq{};
  std::copy(frequencies.begin(), frequencies.end(), freq.begin());
  freq[kReserved] = 1;
  std::array<int, kSymbols> codesize{};
  std::array<int, kSymbols> others;
  others.fill(-1);

  // Smallest non-zero frequency, the higher symbol among equals.
  auto smallest = [&](int exclude) {
    int best = -1;
    for (int i = 0; i < kSymbols; ++i) {
      if (i == exclude || freq[i] == 0) continue;
      if (best < 0 || freq[i] <= freq[best]) best = i;
    }
    return best;
  };
  for (;;) {
    int v1 = smallest(-1);
    int v2 = smallest(v1);
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    ++codesize[v1];
    while (others[v1] >= 0) {
      v1 = others[v1];
      ++codesize[v1];
    }
    others[v1] = v2;
    ++codesize[v2];
    while (others[v2] >= 0) {
      v2 = others[v2];
      ++codesize[v2];
    }
  }

  std::array<int, 33> bits{};
  for (int i = 0; i < kSymbols; ++i) {
    if (codesize[i] > 0) ++bits[std::min(codesize[i], 32)];
  }
  for (int i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  int longest = 16;
  while (longest > 0 && bits[longest] == 0) --longest;
  if (longest > 0) --bits[longest];

  Optimal table;
  for (int l = 1; l <= 16; ++l) table.counts[l - 1] = static_cast<std::uint8_t>(bits[l]);
  for (int size = 1; size <= 32; ++size) {
    for (int s = 0; s < kReserved; ++s) {
      if (codesize[s] == size) table.symbols.push_back(static_cast<std::uint8_t>(s));
    }
  }
  return table;
}

void put_u16be(std::vector<std::uint8_t>& out, std::size_t v) { io::append_uint(out, v, 2, io::ByteOrder::Big); }

void put_marker(std::vector<std::uint8_t>& out, std::uint8_t code) {
  out.push_back(0xFF);
  out.push_back(code);
}

}  // namespace

CodeTable canonical_codes(const std::array<std::uint8_t, 16>& counts, std::span<const std::uint8_t> symbols) {
  CodeTable table{};
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    for (unsigned i = 0; i < counts[length - 1]; ++i, ++code, ++k) {
      if (k < symbols.size() && symbols[k] <= 16) table[symbols[k]] = Code{code, static_cast<std::uint8_t>(length)};
    }
    code <<= 1;
  }
  return table;
}

std::vector<std::uint8_t> encode(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height,
                                 std::size_t components, unsigned precision, unsigned predictor,
                                 unsigned restart_interval) {
  base::require(components >= 1 && components <= 4, "ljpeg::encode: components must be 1 to 4");
  base::require(precision >= 2 && precision <= 16, "ljpeg::encode: precision must be 2 to 16");
  base::require(predictor >= 1 && predictor <= 7, "ljpeg::encode: predictor must be 1 to 7");
  base::require(width >= 1 && width < 65536 && height >= 1 && height < 65536,
                "ljpeg::encode: width and height must be 1 to 65535");
  base::require(restart_interval < 65536, "ljpeg::encode: restart interval must be below 65536");
  base::require(samples.size() == width * height * components, "ljpeg::encode: sample count does not match");

  // First pass: differences, computed once for both passes.
  const std::size_t line = width * components;
  const std::int32_t p0 = std::int32_t{1} << (precision - 1);
  std::vector<std::int32_t> diffs(samples.size());
  bool first_line = true;
  bool first_mcu = true;
  unsigned counter = restart_interval;
  for (std::size_t y = 0; y < height; ++y) {
    first_mcu = first_line;
    const std::uint16_t* row = samples.data() + y * line;
    const std::uint16_t* above = y > 0 ? row - line : nullptr;
    for (std::size_t x = 0; x < width; ++x) {
      if (restart_interval > 0) {
        if (counter == 0) {
          first_mcu = first_line = true;
          counter = restart_interval;
        }
        --counter;
      }
      for (std::size_t c = 0; c < components; ++c) {
        const std::size_t i = x * components + c;
        const std::int32_t prediction = predict_at(static_cast<int>(predictor), first_mcu, first_line, x, i,
                                                   components, row, above, p0);
        std::int32_t d = (static_cast<std::int32_t>(row[i]) - prediction) & 0xFFFF;
        if (d > 32768) d -= 65536;
        diffs[y * line + i] = d;
      }
      first_mcu = false;
    }
    first_line = false;
  }

  // Statistics and one optimal table per component.
  std::vector<std::array<std::uint64_t, 17>> freq(components);
  for (auto& f : freq) f.fill(0);
  for (std::size_t i = 0; i < diffs.size(); ++i) ++freq[i % components][category(diffs[i])];
  std::vector<Optimal> tables;
  std::vector<CodeTable> codes;
  for (std::size_t c = 0; c < components; ++c) {
    tables.push_back(optimal_table(freq[c]));
    codes.push_back(canonical_codes(tables.back().counts, tables.back().symbols));
  }

  // Second pass: the stream.
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() + samples.size() / 2 + 256);
  put_marker(out, 0xD8);
  put_marker(out, 0xC3);
  put_u16be(out, 8 + 3 * components);
  out.push_back(static_cast<std::uint8_t>(precision));
  put_u16be(out, height);
  put_u16be(out, width);
  out.push_back(static_cast<std::uint8_t>(components));
  for (std::size_t c = 0; c < components; ++c) {
    out.push_back(static_cast<std::uint8_t>(c + 1));
    out.push_back(0x11);
    out.push_back(0);
  }
  for (std::size_t c = 0; c < components; ++c) {
    put_marker(out, 0xC4);
    put_u16be(out, 19 + tables[c].symbols.size());
    out.push_back(static_cast<std::uint8_t>(c));
    out.insert(out.end(), tables[c].counts.begin(), tables[c].counts.end());
    out.insert(out.end(), tables[c].symbols.begin(), tables[c].symbols.end());
  }
  if (restart_interval > 0) {
    put_marker(out, 0xDD);
    put_u16be(out, 4);
    put_u16be(out, restart_interval);
  }
  put_marker(out, 0xDA);
  put_u16be(out, 6 + 2 * components);
  out.push_back(static_cast<std::uint8_t>(components));
  for (std::size_t c = 0; c < components; ++c) {
    out.push_back(static_cast<std::uint8_t>(c + 1));
    out.push_back(static_cast<std::uint8_t>(c * 16));
  }
  out.push_back(static_cast<std::uint8_t>(predictor));
  out.push_back(0);
  out.push_back(0);

  BitWriter writer(out);
  const std::size_t mcus = width * height;
  std::uint8_t restart_number = 0;
  for (std::size_t m = 0; m < mcus; ++m) {
    if (restart_interval > 0 && m > 0 && m % restart_interval == 0) {
      writer.flush();
      put_marker(out, static_cast<std::uint8_t>(0xD0 + restart_number));
      restart_number = (restart_number + 1) & 7;
    }
    for (std::size_t c = 0; c < components; ++c) {
      const std::int32_t d = diffs[m * components + c];
      const unsigned cat = category(d);
      const Code code = codes[c][cat];
      if (cat == 0 || cat == 16) {
        writer.put(code.code, code.length);
      } else {
        const auto extra = static_cast<std::uint32_t>(d > 0 ? d : d - 1) & ((1u << cat) - 1);
        writer.put((code.code << cat) | extra, code.length + cat);
      }
    }
  }
  writer.flush();
  put_marker(out, 0xD9);
  return out;
}

}  // namespace osprane::ljpeg
