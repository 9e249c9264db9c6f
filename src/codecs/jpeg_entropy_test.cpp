#include "codecs/internal/jpeg_entropy.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace osprane::codecs::jpeg_par {
namespace {

struct Decoded {
  unsigned symbol, table, extra_count, extra;
};

Decoded split(Token t) { return {t & 0xFF, (t >> 8) & 3, (t >> 10) & 0xF, (t >> 14) & 0xFFFF}; }

std::vector<Decoded> tokens_of(const Coefficients& block, std::int32_t predictor = 0, bool chroma = false) {
  std::vector<Token> tokens;
  Frequencies counts{};
  tokenize_block(block, predictor, chroma, tokens, counts);
  std::vector<Decoded> out;
  std::uint64_t counted = 0;
  for (const auto& table : counts) counted += std::accumulate(table.begin(), table.end(), std::uint64_t{0});
  EXPECT_EQ(counted, tokens.size()) << "every token is counted once";
  for (Token t : tokens) out.push_back(split(t));
  return out;
}

// The coefficient at zig-zag position k.
Coefficients with(std::initializer_list<std::pair<int, int>> zigzag_values) {
  Coefficients c{};
  for (auto [k, v] : zigzag_values) c[ZIGZAG[k]] = static_cast<std::int16_t>(v);
  return c;
}

TEST(JpegTokens, DcDifferences) {
  struct Case {
    int dc, predictor;
    unsigned size, extra;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{-1, 0, 1, 0}, Case{1, 0, 1, 1}, Case{-3, 0, 2, 0}, Case{5, 2, 2, 3},
                        Case{100, 100, 0, 0}, Case{-1024, 1023, 11, 0}, Case{1024, -1024, 12, 2048}}) {
    const auto t = tokens_of(with({{0, c.dc}}), c.predictor);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].symbol, c.size) << c.dc << " - " << c.predictor;
    EXPECT_EQ(t[0].extra_count, c.size);
    EXPECT_EQ(t[0].extra, c.extra) << c.dc << " - " << c.predictor;
  }
}

TEST(JpegTokens, RunsZrlAndEob) {
  // All zero: DC size 0, then EOB.
  auto t = tokens_of(Coefficients{});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].symbol, 0x00u);
  EXPECT_EQ(t[1].table, 1u);

  // A run of 40 zeros: two ZRLs, then run 8; trailing zeros give one EOB.
  t = tokens_of(with({{41, 3}}));
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[1].symbol, 0xF0u);
  EXPECT_EQ(t[2].symbol, 0xF0u);
  EXPECT_EQ(t[3].symbol, 8u * 16 + 2);
  EXPECT_EQ(t[3].extra, 3u);
  EXPECT_EQ(t[4].symbol, 0x00u);

  // A run of exactly 16: one ZRL, then run 0.
  t = tokens_of(with({{17, -2}}));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1].symbol, 0xF0u);
  EXPECT_EQ(t[2].symbol, 0x02u);
  EXPECT_EQ(t[2].extra, 1u);  // -2 - 1 = ...101, low two bits 01

  // Position 63 nonzero: no EOB; trailing zeros never give ZRLs.
  t = tokens_of(with({{63, 1}}));
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[4].symbol, 14u * 16 + 1);
  t = tokens_of(with({{1, 1}}));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2].symbol, 0x00u);

  // Every AC value non-zero: one token each, no EOB. Three ZRLs before the
  // first value and one at the end: no EOB either.
  Coefficients full;
  full.fill(1);
  EXPECT_EQ(tokens_of(full).size(), 64u);
  t = tokens_of(with({{49, 1}, {63, -1}}));
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[3].symbol, 0xF0u);
  EXPECT_EQ(t[4].symbol, 0x01u);
  EXPECT_EQ(t[5].symbol, 13u * 16 + 1);

  // Chroma uses tables 2 and 3.
  t = tokens_of(with({{0, 4}, {1, 1}}), 0, true);
  EXPECT_EQ(t[0].table, 2u);
  EXPECT_EQ(t[1].table, 3u);
}

// Every single non-zero position, then random sparse blocks, against a
// walk of the zig-zag order one coefficient at a time: the scan that finds
// the non-zero values must see each position where the order puts it.
TEST(JpegTokens, SameAsAPlainZigzagWalk) {
  const auto plain = [](const Coefficients& block) {
    std::vector<Decoded> out;
    const int dc = block[0];
    const auto size_of = [](int v) { return static_cast<unsigned>(std::bit_width(static_cast<unsigned>(v < 0 ? -v : v))); };
    const auto extra_of = [&](int v) { return static_cast<unsigned>(v >= 0 ? v : v - 1) & ((1u << size_of(v)) - 1); };
    out.push_back({size_of(dc), 0, size_of(dc), extra_of(dc)});
    int run = 0;
    for (int k = 1; k < 64; ++k) {
      const int v = block[ZIGZAG[k]];
      if (v == 0) {
        ++run;
        continue;
      }
      for (; run > 15; run -= 16) out.push_back({0xF0, 1, 0, 0});
      out.push_back({static_cast<unsigned>(run) * 16 + size_of(v), 1, size_of(v), extra_of(v)});
      run = 0;
    }
    if (run > 0) out.push_back({0x00, 1, 0, 0});
    return out;
  };
  const auto same = [](const std::vector<Decoded>& a, const std::vector<Decoded>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].symbol != b[i].symbol || a[i].table != b[i].table || a[i].extra_count != b[i].extra_count ||
          a[i].extra != b[i].extra)
        return false;
    return true;
  };
  for (int n = 0; n < 64; ++n) {
    Coefficients block{};
    block[n] = static_cast<std::int16_t>(n % 2 ? -n - 1 : n + 1);
    EXPECT_TRUE(same(tokens_of(block), plain(block))) << "only natural position " << n;
  }
  std::uint32_t seed = 3;
  for (int trial = 0; trial < 300; ++trial) {
    Coefficients block{};
    for (int n = 0; n < 64; ++n) {
      seed = seed * 1664525u + 1013904223u;
      if ((seed >> 24) % 8 == 0) block[n] = static_cast<std::int16_t>(static_cast<int>((seed >> 8) % 2047) - 1023);
    }
    EXPECT_TRUE(same(tokens_of(block), plain(block))) << "trial " << trial;
  }
}

// The codes a table assigns: every code length at most 16, the Kraft sum
// below one (one code is left for the reserved all-ones pattern).
void expect_valid(const HuffmanTable& t) {
  std::size_t total = 0;
  double kraft = 0;
  for (int i = 0; i < 16; ++i) {
    total += t.bits[i];
    kraft += t.bits[i] / double(1 << (i + 1));
  }
  EXPECT_EQ(total, t.values.size());
  EXPECT_LT(kraft, 1.0);
}

TEST(JpegHuffman, SingleAndNoSymbols) {
  std::array<std::uint64_t, 256> f{};
  f[7] = 1000;
  auto t = optimal_table(f);
  EXPECT_EQ(t.bits[0], 1);  // one 1-bit code; the pseudo-symbol's was removed
  EXPECT_EQ(t.values, std::vector<std::uint8_t>{7});
  t = optimal_table({});
  EXPECT_EQ(t.bits[0], 1);
  EXPECT_EQ(t.values, std::vector<std::uint8_t>{0});
}

TEST(JpegHuffman, KnownTableAndTieBreak) {
  std::array<std::uint64_t, 256> f{};
  f[0] = 8;
  f[1] = 4;
  f[2] = 2;
  f[3] = 2;
  const auto t = optimal_table(f);
  // Code sizes 1, 2, 3, 4, 4 (pseudo-symbol included): lengths 1,2,3,4 remain.
  EXPECT_EQ(t.values, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  expect_valid(t);
  const std::array<std::uint8_t, 16> bits = {1, 1, 1, 1};
  EXPECT_EQ(t.bits, bits);
}

TEST(JpegHuffman, DeepTreesAreLimitedTo16Bits) {
  std::array<std::uint64_t, 256> f{};
  std::uint64_t a = 1, b = 1;
  for (int s = 0; s < 40; ++s) {
    f[s] = a;
    const std::uint64_t c = a + b;
    a = b;
    b = c;
  }
  const auto t = optimal_table(f);
  expect_valid(t);
  ASSERT_EQ(t.values.size(), 40u);
  // Values follow the unlimited code sizes: the most frequent symbols come
  // first, the rarest last.
  EXPECT_GE(t.values.front(), 38);
  EXPECT_LE(t.values.back(), 2);
  // Huge counts saturate instead of wrapping.
  f.fill(~std::uint64_t{0} / 3);
  expect_valid(optimal_table(f));
}

// The code sizes found the plain way: two full scans of all 257 counts per
// merge. The encoder's bytes depend on each tie-break, so the faster
// construction must agree exactly.
HuffmanTable plain_optimal_table(const std::array<std::uint64_t, 256>& frequencies) {
  constexpr int SYMBOLS = 257;
  // Symbol 256 is the pseudo-symbol that keeps a code of all ones unused.
  std::array<std::uint64_t, SYMBOLS> freq{};
  std::copy(frequencies.begin(), frequencies.end(), freq.begin());
  if (std::all_of(frequencies.begin(), frequencies.end(), [](std::uint64_t f) { return f == 0; })) freq[0] = 1;
  freq[256] = 1;
  std::array<int, SYMBOLS> codesize{}, next{};
  next.fill(-1);
  const auto smallest = [&](int skip) {
    int found = -1;
    std::uint64_t best = ~std::uint64_t{0};
    for (int s = 0; s < SYMBOLS; ++s) {
      if (s == skip || freq[s] == 0) continue;
      if (freq[s] <= best) {
        best = freq[s];
        found = s;
      }
    }
    return found;
  };
  for (;;) {
    const int c1 = smallest(-1);
    if (c1 < 0) break;
    const int c2 = smallest(c1);
    if (c2 < 0) break;
    const std::uint64_t sum = freq[c1] + freq[c2];
    freq[c1] = sum < freq[c1] ? ~std::uint64_t{0} : sum;
    freq[c2] = 0;
    int s = c1;
    for (++codesize[s]; next[s] >= 0; ++codesize[s]) s = next[s];
    next[s] = c2;
    for (s = c2, ++codesize[s]; next[s] >= 0; ++codesize[s]) s = next[s];
  }
  return table_from_code_sizes(codesize);
}

// Counts drawn from small ranges tie often; sparse and dense symbol sets,
// geometric counts that force the 16-bit limit, and saturating counts.
TEST(JpegHuffman, SameTablesAsThePlainConstruction) {
  struct Case {
    const char* name;
    unsigned used_percent;  // chance that a symbol has a count
    std::uint64_t range;    // counts 1..range, or geometric when 0
  };
  const Case cases[] = {
      {"sparse, many ties", 5, 3},   {"half, many ties", 50, 4},     {"dense, few ties", 100, 1000000},
      {"dense, all ties", 100, 1},   {"geometric, deep tree", 60, 0}, {"one symbol", 0, 1},
  };
  std::uint32_t seed = 7;
  const auto next_random = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      std::array<std::uint64_t, 256> f{};
      std::uint64_t geometric = 1;
      for (int s = 0; s < 256; ++s) {
        if (next_random() % 100 >= c.used_percent) continue;
        if (c.range == 0) {
          f[s] = geometric;
          geometric = geometric * 3 / 2 + 1;
        } else {
          f[s] = 1 + next_random() % c.range;
        }
      }
      if (c.used_percent == 0) f[next_random() % 256] = 5;
      if (trial == 19) f.fill(~std::uint64_t{0} / 2);
      EXPECT_EQ(optimal_table(f), plain_optimal_table(f)) << c.name << ", trial " << trial;
    }
  }
}

TEST(JpegHuffman, CanonicalCodesAndDht) {
  HuffmanTable t;
  t.bits = {0, 2, 1};
  t.values = {5, 9, 200};
  const Huff h = Huff::build({t, t});
  EXPECT_EQ(h.codes[5].code, 0b00);
  EXPECT_EQ(h.codes[5].length, 2);
  EXPECT_EQ(h.codes[9].code, 0b01);
  EXPECT_EQ(h.codes[200].code, 0b100);
  EXPECT_EQ(h.codes[200].length, 3);
  EXPECT_EQ(h.codes[256 + 9].length, 2);
  EXPECT_EQ(h.codes[1].length, 0);

  std::vector<std::uint8_t> out;
  dht(out, 0x11, t);
  ASSERT_EQ(out.size(), 2u + 2 + 1 + 16 + 3);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xC4);
  EXPECT_EQ(out[3], 22);
  EXPECT_EQ(out[4], 0x11);
  EXPECT_EQ(out.back(), 200);
}

TEST(JpegBandWriter, StuffingAndPadding) {
  HuffmanTable t;
  t.bits = {};
  t.bits[7] = 2;  // two 8-bit codes: 00000000 and 00000001
  t.values = {0, 1};
  const Huff h = Huff::build({t});
  // Code 0 then 8 extra bits of ones: exactly two bytes, 0xFF stuffed, no padding.
  auto out = write_band({make_token(0, 0, 8, 0xFF)}, h);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0xFF, 0x00}));
  // 3 pending bits padded with ones.
  out = write_band({make_token(1, 0, 3, 0b101)}, h);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x01, 0b1011'1111}));
  // Padding that makes 0xFF is stuffed too.
  out = write_band({make_token(0, 0, 9, 0x1FF)}, h);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0xFF, 0x00, 0xFF, 0x00}));
  EXPECT_TRUE(write_band({}, h).empty());
}

// Long streams leave the per-byte path: codes and extra bits of every
// length, bytes of 0xFF at every position of a 32-bit word, against a
// writer that appends one bit at a time.
TEST(JpegBandWriter, LongStreamsMatchBitByBitWriting) {
  HuffmanTable t;
  t.bits = {};
  t.bits[0] = 1;   // one 1-bit code: 0
  t.bits[15] = 3;  // three 16-bit codes: 1000000000000000 ...
  t.values = {0, 1, 2, 3};
  const Huff h = Huff::build({t});
  std::uint32_t seed = 11;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<Token> tokens;
    std::vector<bool> bits;
    for (int i = 0; i < 500; ++i) {
      seed = seed * 1103515245u + 12345u;
      const unsigned symbol = (seed >> 8) % 4;
      const unsigned count = (seed >> 12) % 16;
      // Mostly ones, so that whole bytes of 0xFF come up often.
      const unsigned extra = (trial % 2 ? 0xFFFFu : seed >> 16) & ((1u << count) - 1);
      tokens.push_back(make_token(symbol, 0, count, extra));
      const Huff::Code code = h.codes[symbol];
      for (int b = code.length - 1; b >= 0; --b) bits.push_back((code.code >> b) & 1);
      for (int b = static_cast<int>(count) - 1; b >= 0; --b) bits.push_back((extra >> b) & 1);
    }
    while (bits.size() % 8 != 0) bits.push_back(true);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
      std::uint8_t byte = 0;
      for (std::size_t b = 0; b < 8; ++b) byte = static_cast<std::uint8_t>(byte << 1 | bits[i + b]);
      expected.push_back(byte);
      if (byte == 0xFF) expected.push_back(0x00);
    }
    const auto out = write_band(tokens, h);
    EXPECT_EQ(out, expected) << "trial " << trial;
    EXPECT_LE(out.size(), write_band_bound(tokens.size()));
  }
}

}  // namespace
}  // namespace osprane::codecs::jpeg_par
