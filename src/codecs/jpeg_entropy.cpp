#include "codecs/internal/jpeg_entropy.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/byte_writer.h"

namespace osprane::codecs::jpeg_par {

namespace {

// Size category and extra bits of a value (ones' complement for negatives).
struct Magnitude {
  unsigned size;
  unsigned extra;
};

[[gnu::always_inline]] inline Magnitude magnitude(std::int32_t v) {
  const auto abs = static_cast<std::uint32_t>(v < 0 ? -static_cast<std::int64_t>(v) : v);
  const auto size = static_cast<unsigned>(std::bit_width(abs));
  const auto bits = static_cast<std::uint32_t>(v >= 0 ? v : v - 1);
  const std::uint32_t mask = size == 0 ? 0 : (size >= 32 ? ~0u : (1u << size) - 1);
  return {size, bits & mask};
}

// Bit n set when block[n] (natural order) is not zero.
[[gnu::always_inline]] inline std::uint64_t nonzero_mask(const std::int16_t* block) {
#if defined(__SSE2__)
  std::uint64_t zero = 0;
  const __m128i none = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k)), none);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + 8)), none);
    zero |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << k;
  }
  return ~zero;
#else
  std::uint64_t nonzero = 0;
  for (int k = 0; k < 64; ++k) nonzero |= std::uint64_t{block[k] != 0} << k;
  return nonzero;
#endif
}

// A natural-order mask byte by byte into zig-zag order: entry [i][v] has
// bit ZIGZAG⁻¹(8i + j) set for every bit j of v. Eight lookups replace
// copying the block into zig-zag order, whose narrow stores the wide loads
// of the mask would have to wait for.
struct ZigzagBits {
  std::array<std::array<std::uint64_t, 256>, 8> byte{};
};

constexpr ZigzagBits make_zigzag_bits() {
  std::array<int, 64> position{};
  for (int k = 0; k < 64; ++k) position[ZIGZAG[k]] = k;
  ZigzagBits t;
  for (int i = 0; i < 8; ++i)
    for (int v = 0; v < 256; ++v)
      for (int j = 0; j < 8; ++j)
        if (v >> j & 1) t.byte[i][v] |= std::uint64_t{1} << position[8 * i + j];
  return t;
}

constexpr ZigzagBits ZIGZAG_BITS = make_zigzag_bits();

[[gnu::always_inline]] inline std::uint64_t zigzag_mask(std::uint64_t natural) {
  std::uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= ZIGZAG_BITS.byte[i][(natural >> (8 * i)) & 0xFF];
  return out;
}

}  // namespace

// Integer work only, so the build for processors with BMI2 (shifts by a
// register without flags) gives the same tokens; it is picked at load time.
[[gnu::target_clones("bmi2", "default")]] Token* tokenize_block(const Coefficients& block, std::int32_t& predictor,
                                                                bool chroma, Token* out, Frequencies& counts) {
  const unsigned dc_table = chroma ? 2 : 0;
  const unsigned ac_table = dc_table + 1;
  auto& dc_counts = counts[dc_table];
  auto& ac_counts = counts[ac_table];
  const std::int32_t diff = std::int32_t{block[0]} - predictor;
  predictor = block[0];
  const auto dc = magnitude(diff);
  ++dc_counts[dc.size];
  *out++ = make_token(dc.size, dc_table, dc.size, dc.extra);

  // A mask of the non-zero AC coefficients in zig-zag order, so runs of
  // zeros are counted by bit scans rather than tested one by one.
  std::uint64_t nonzero = zigzag_mask(nonzero_mask(block.data())) & ~std::uint64_t{1};
  int last = 0;
  while (nonzero != 0) {
    const int k = std::countr_zero(nonzero);
    nonzero &= nonzero - 1;
    unsigned run = static_cast<unsigned>(k - last - 1);
    while (run > 15) {
      ++ac_counts[0xF0];
      *out++ = make_token(0xF0, ac_table, 0, 0);
      run -= 16;
    }
    const auto ac = magnitude(block[ZIGZAG[k]]);
    const unsigned symbol = run * 16 + ac.size;
    ++ac_counts[symbol];
    *out++ = make_token(symbol, ac_table, ac.size, ac.extra);
    last = k;
  }
  if (last != 63) {
    ++ac_counts[0x00];
    *out++ = make_token(0x00, ac_table, 0, 0);
  }
  return out;
}

void tokenize_block(const Coefficients& block, std::int32_t& predictor, bool chroma, std::vector<Token>& tokens,
                    Frequencies& counts) {
  const std::size_t start = tokens.size();
  tokens.resize(start + MAX_BLOCK_TOKENS);
  Token* end = tokenize_block(block, predictor, chroma, tokens.data() + start, counts);
  tokens.resize(static_cast<std::size_t>(end - tokens.data()));
}

HuffmanTable optimal_table(const std::array<std::uint64_t, 256>& frequencies) {
  constexpr int SYMBOLS = 257;
  std::array<std::uint64_t, SYMBOLS> freq{};
  bool any = false;
  for (int s = 0; s < 256; ++s) {
    freq[s] = frequencies[s];
    any = any || freq[s] != 0;
  }
  freq[256] = 1;
  if (!any) freq[0] = 1;
  std::array<int, SYMBOLS> codesize{};
  std::array<int, SYMBOLS> next{};
  next.fill(-1);

  // The symbols still in the tree, in ascending order, so each merge scans
  // only them: an image uses a fraction of the 257, and this runs once per
  // image while every worker waits.
  std::array<std::uint16_t, SYMBOLS> live{};
  int live_count = 0;
  for (int s = 0; s < SYMBOLS; ++s)
    if (freq[s] != 0) live[live_count++] = static_cast<std::uint16_t>(s);

  // Each merge joins the smallest frequency c1 and the smallest of the
  // others c2, the highest symbol winning ties in both: one ascending scan
  // keeping the two least (a later equal value displaces the earlier).
  while (live_count >= 2) {
    int c1 = -1, c2 = -1, at2 = -1;
    std::uint64_t best1 = std::numeric_limits<std::uint64_t>::max(), best2 = best1;
    for (int i = 0; i < live_count; ++i) {
      const int s = live[i];
      if (freq[s] <= best1) {
        best2 = best1;
        c2 = c1;
        best1 = freq[s];
        c1 = s;
      } else if (freq[s] <= best2) {
        best2 = freq[s];
        c2 = s;
      }
    }
    for (int i = 0; i < live_count; ++i)
      if (live[i] == c2) at2 = i;
    const std::uint64_t sum = freq[c1] + freq[c2];
    freq[c1] = sum < freq[c1] ? std::numeric_limits<std::uint64_t>::max() : sum;
    freq[c2] = 0;
    std::copy(live.begin() + at2 + 1, live.begin() + live_count, live.begin() + at2);
    --live_count;
    int s = c1;
    ++codesize[s];
    while (next[s] >= 0) {
      s = next[s];
      ++codesize[s];
    }
    next[s] = c2;
    s = c2;
    ++codesize[s];
    while (next[s] >= 0) {
      s = next[s];
      ++codesize[s];
    }
  }

  return table_from_code_sizes(codesize);
}

HuffmanTable table_from_code_sizes(const std::array<int, 257>& codesize) {
  constexpr int SYMBOLS = 257;
  std::array<int, SYMBOLS + 1> bits{};  // indexed by length 1..256
  int longest = 0;
  for (int s = 0; s < SYMBOLS; ++s) {
    if (codesize[s] > 0) ++bits[codesize[s]];
    longest = std::max(longest, codesize[s]);
  }

  for (int i = longest; i > 16; --i) {
    while (bits[i] >= 2) {
      int j = i - 2;
      while (j > 0 && bits[j] == 0) --j;
      if (j == 0) break;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  for (int i = 16; i >= 1; --i) {
    if (bits[i] > 0) {
      --bits[i];
      break;
    }
  }

  HuffmanTable table;
  for (int length = 1; length <= longest; ++length)
    for (int s = 0; s < 256; ++s)
      if (codesize[s] == length) table.values.push_back(static_cast<std::uint8_t>(s));
  for (int i = 1; i <= 16; ++i) table.bits[i - 1] = static_cast<std::uint8_t>(bits[i] > 255 ? 255 : bits[i]);
  return table;
}

Huff Huff::build(const std::vector<HuffmanTable>& tables) {
  Huff huff;
  for (std::size_t t = 0; t < tables.size() && t < TABLES; ++t) {
    const HuffmanTable& table = tables[t];
    unsigned code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
      for (int n = 0; n < table.bits[length - 1] && k < table.values.size(); ++n, ++k) {
        huff.codes[t * 256 + table.values[k]] = {static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(length)};
        ++code;
      }
      code <<= 1;
    }
  }
  return huff;
}

[[gnu::target_clones("bmi2", "default")]] std::size_t write_band(std::span<const Token> tokens, const Huff& huff,
                                                                 std::uint8_t* out) {
  std::uint8_t* const begin = out;
  std::uint64_t acc = 0;  // the low `n` bits are pending, the rest is stale
  unsigned n = 0;
  const auto flush32 = [&] {
    n -= 32;
    const auto word = static_cast<std::uint32_t>(acc >> n);
    // Four bytes at once unless one of them is 0xFF and needs a stuffed zero.
    const std::uint32_t inverted = ~word;
    if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
      out[0] = static_cast<std::uint8_t>(word >> 24);
      out[1] = static_cast<std::uint8_t>(word >> 16);
      out[2] = static_cast<std::uint8_t>(word >> 8);
      out[3] = static_cast<std::uint8_t>(word);
      out += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
      const auto byte = static_cast<std::uint8_t>(word >> shift);
      *out++ = byte;
      if (byte == 0xFF) *out++ = 0x00;
    }
  };
  for (const Token token : tokens) {
    const Huff::Code& code = huff.codes[token & 0x3FF];
    const unsigned extra_count = (token >> 10) & 0xF;
    const std::uint32_t extra = (token >> 14) & ((1u << extra_count) - 1);
    // A code of at most 16 bits and at most 15 extra bits: one append.
    acc = (acc << (code.length + extra_count)) | (std::uint64_t{code.code} << extra_count) | extra;
    n += code.length + extra_count;
    if (n >= 32) flush32();
  }
  // The pending bits, padded with 1-bits to a whole byte.
  if (n % 8 != 0) {
    const unsigned pad = 8 - n % 8;
    acc = (acc << pad) | ((1u << pad) - 1);
    n += pad;
  }
  while (n >= 8) {
    n -= 8;
    const auto byte = static_cast<std::uint8_t>(acc >> n);
    *out++ = byte;
    if (byte == 0xFF) *out++ = 0x00;
  }
  return static_cast<std::size_t>(out - begin);
}

std::vector<std::uint8_t> write_band(const std::vector<Token>& tokens, const Huff& huff) {
  std::vector<std::uint8_t> out(write_band_bound(tokens.size()));
  out.resize(write_band(tokens, huff, out.data()));
  return out;
}

void dht(std::vector<std::uint8_t>& out, std::uint8_t class_id, const HuffmanTable& table) {
  const std::size_t length = 19 + table.values.size();
  out.insert(out.end(), {0xFF, 0xC4});
  io::append_uint(out, length, 2, io::ByteOrder::Big);
  out.push_back(class_id);
  out.insert(out.end(), table.bits.begin(), table.bits.end());
  out.insert(out.end(), table.values.begin(), table.values.end());
}

}  // namespace osprane::codecs::jpeg_par
