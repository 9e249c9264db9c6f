#include "raw/codecs/nef_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/testing/shared_data.h"
#include "raw/decoders/testing/nef_files.h"

namespace osprane::raw::vendor::nefc {
namespace {

using testing::ByteList;
using testing::linearization_block;

constexpr auto kBig = tiff::ByteOrder::Big;

std::string text(const RawError& e) { return e.message(); }

TEST(NefTable, VersionsCurvesAndRefusals) {
  std::vector<std::uint16_t> points257(257);
  for (std::size_t k = 0; k < points257.size(); ++k) points257[k] = static_cast<std::uint16_t>(k * 50);
  {  // no curve: the predictors only, version byte 2 not examined
    const auto t = parse_table(linearization_block(0x46, 0x99, {1, 2, 3, 4}, {}, 0, kBig), true, 12);
    ASSERT_TRUE(t) << t.error();
    EXPECT_FALSE(t->curve);
    EXPECT_EQ(t->predictors, (std::array<std::array<std::int32_t, 2>, 2>{{{1, 2}, {3, 4}}}));
    EXPECT_EQ(t->split_row, 0u);
  }
  {  // little-endian note, exact curve
    const auto t = parse_table(linearization_block(0x44, 0x10, {5, 6, 7, 8}, {9, 10, 11}, 0, tiff::ByteOrder::Little),
                               false, 14);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t->curve, (std::vector<std::uint16_t>{9, 10, 11}));
    EXPECT_EQ(t->predictors[1][1], 8);
  }
  {  // breakpoints over the full range: step 64, 16385 entries, entry 64k = point k
    const auto t = parse_table(linearization_block(0x44, 0x20, {0, 0, 0, 0}, points257, 17, kBig), true, 14);
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->curve->size(), 16385u);
    for (std::size_t k = 0; k < 257; ++k) EXPECT_EQ((*t->curve)[64 * k], points257[k]);
    EXPECT_EQ((*t->curve)[32], 25);  // halfway between 0 and 50
    EXPECT_EQ(t->split_row, 17u);
  }
  {  // over a quarter of the range: step 16, 4097 entries
    const auto t = parse_table(linearization_block(0x44, 0x40, {0, 0, 0, 0}, points257, 0, kBig), true, 14);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->curve->size(), 4097u);
    EXPECT_EQ((*t->curve)[16], 50);
  }
  struct Refusal {
    ByteList block;
    std::uint32_t bits;
    std::string message;
  };
  std::vector<std::uint16_t> points300(300, 7);
  ByteList nine = linearization_block(0x46, 0, {0, 0, 0, 0}, {}, 0, kBig);
  nine.resize(9);
  ByteList truncated_curve = linearization_block(0x44, 0x10, {0, 0, 0, 0}, {1, 2, 3, 4}, 0, kBig);
  truncated_curve.resize(15);
  const std::vector<Refusal> refusals = {
      {linearization_block(0x44, 0x20, {0, 0, 0, 0}, points300, 0, kBig), 14,
       "unsupported raw variant: NEF: 300-point lossy curve for 14-bit data"},
      {linearization_block(0x44, 0x30, {0, 0, 0, 0}, {1, 2}, 0, kBig), 12,
       "unsupported raw variant: Nikon compressed NEF version 0x44 0x30"},
      {nine, 12, "corrupt raw data: NEF: linearization table too short (9 bytes)"},
      {truncated_curve, 12, "corrupt raw data: NEF: linearization table too short (15 bytes)"},
      {linearization_block(0x44, 0x10, {0, 0, 0, 0}, {1}, 0, kBig), 12,
       "corrupt raw data: NEF: linearization curve of 1 points"},
      {linearization_block(0x46, 0, {0, 0, 0, 0}, {}, 0, kBig), 10,
       "unsupported raw variant: Nikon compressed NEF with 10-bit samples"},
  };
  for (const Refusal& r : refusals) {
    const auto t = parse_table(r.block, true, r.bits);
    ASSERT_FALSE(t) << r.message;
    EXPECT_EQ(text(t.error()), r.message);
  }
}

TEST(NefTable, FixedRateWords) {
  const auto w12 = fixed_word_table(12);
  ASSERT_EQ(w12.size(), 256u);
  EXPECT_FALSE(w12[255].valid);
  // 00 + six bits of a 9-bit difference: the top bits, rounded to the middle
  EXPECT_EQ(w12[0b00000000].difference, 4 - 512);
  EXPECT_EQ(w12[0b00111111].difference, 508);
  // 110 + a whole 5-bit difference
  EXPECT_EQ(w12[0b11000000].difference, -31);
  EXPECT_EQ(w12[0b11011111].difference, 31);
  EXPECT_EQ(w12[0b11111110].difference, 0);
  std::size_t valid = 0;
  for (const FixedWord& w : w12) valid += w.valid;
  EXPECT_EQ(valid, 255u);

  const auto w14 = fixed_word_table(14);
  ASSERT_EQ(w14.size(), 1024u);
  EXPECT_FALSE(w14[1023].valid);
  EXPECT_EQ(w14[1022].difference, 0);
  // 010 + 7 bits of a 12-bit difference
  EXPECT_EQ(w14[0b0100000000].difference, 16 - 4096);
  EXPECT_EQ(w14[0b0101111111].difference, (127 << 5) + 16);
  // 1111111110 + ... 9-bit prefix, 1-bit difference
  EXPECT_EQ(w14[0b1111111100].difference, -1);
  EXPECT_EQ(w14[0b1111111101].difference, 1);
  EXPECT_EQ(fixed_word_table(16).size(), 1024u);
}

// The longest codes of the tables the cameras write for lossy files: eight
// ones and a zero lead an 11-bit difference in 12-bit files, and the 10-bit
// codes carry the longest differences.
TEST(NefTable, LossyTablesHaveTheLongestCodes) {
  struct Code {
    bool curve;
    std::uint32_t bits;
    unsigned symbol;
    std::uint16_t code;  // left-aligned in 12 bits
    std::uint8_t length;
  };
  const Code codes[] = {
      {true, 12, 11, 0xFE0, 8},  {true, 12, 10, 0xFF0, 9},  {true, 12, 12, 0xFF8, 10}, {true, 12, 0, 0xF00, 5},
      {true, 14, 10, 0xFC0, 7},  {true, 14, 11, 0xFE0, 8},  {true, 14, 12, 0xFF0, 9},  {true, 14, 13, 0xFF8, 10},
      {true, 14, 14, 0xFFC, 10},
  };
  for (const Code& c : codes) {
    const auto table = tree_codes(c.curve, c.bits);
    EXPECT_EQ(table[c.symbol].code, c.code) << c.bits << "-bit symbol " << c.symbol;
    EXPECT_EQ(table[c.symbol].length, c.length) << c.bits << "-bit symbol " << c.symbol;
  }
}

// Round trips of the picture through the test encoder: every table, with
// and without a split row.
TEST(NefRows, RoundTripsEveryTableAndSplit) {
  struct Case {
    std::uint32_t bits;
    std::uint8_t v1, v2;
    std::uint16_t split;
  };
  const Case cases[] = {{12, 0x46, 0, 0},    {14, 0x46, 0, 0},    {12, 0x44, 0x40, 0}, {14, 0x44, 0x20, 0},
                        {12, 0x44, 0x40, 20}, {14, 0x44, 0x20, 30}, {14, 0x44, 0x40, 1}, {12, 0x44, 0x10, 0}};
  for (const Case& c : cases) {
    testing::NefFile f;
    f.width = 96;
    f.height = 40;
    f.bits = static_cast<std::uint16_t>(c.bits);
    f.v1 = c.v1;
    f.v2 = c.v2;
    f.split = c.split;
    if (c.v1 == 0x44) {
      const std::size_t n = c.v2 == 0x10 ? 1024 : 65;
      for (std::size_t k = 0; k < n; ++k) f.points.push_back(static_cast<std::uint16_t>(k * 3 + k * k / 64));
    }
    const LinearizationTable table = f.table();
    const std::int32_t max_value = f.max_value();
    // Indices within what the 12-bit curve table's 10-bit differences reach.
    const unsigned index_bits = c.v1 == 0x44 ? c.bits - 2 : c.bits;
    auto values = testing::picture_mosaic(f.width, f.height, index_bits, f.cfa);
    for (auto& v : values) v = static_cast<std::uint16_t>(std::min<std::int32_t>(v, max_value));
    const auto encoded = testing::nef_encode(values, f.width, f.height, c.bits, table, max_value);
    const auto out = decode_rows(encoded.bytes, f.width, f.height, f.height, c.bits, table);
    ASSERT_TRUE(out) << out.error() << " bits " << c.bits << " split " << c.split;
    ASSERT_EQ(out->size(), values.size());
    std::size_t lossy = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint16_t want = table.curve ? (*table.curve)[encoded.values[i]] : encoded.values[i];
      ASSERT_EQ((*out)[i], want) << "sample " << i << " bits " << c.bits << " split " << c.split;
      if (i / f.width < c.split || c.split == 0) {
        ASSERT_EQ(encoded.values[i], values[i]);
      }
      lossy += encoded.values[i] != values[i];
    }
    if (c.split != 0) {
      EXPECT_GT(lossy, 0u) << "the fixed-rate rows are coarse";
    }
    // Only the wanted rows are decoded (header-only reading).
    const auto first = decode_rows(encoded.bytes, f.width, f.height, 8, c.bits, table);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 8u * f.width);
    EXPECT_TRUE(std::equal(first->begin(), first->end(), out->begin()));
  }
}

TEST(NefRows, DamagedStreams) {
  testing::NefFile f;
  f.width = 64;
  f.height = 16;
  const LinearizationTable plain = f.table();
  const auto values = testing::picture_mosaic(f.width, f.height, 12, f.cfa);
  const auto good = testing::nef_encode(values, f.width, f.height, 12, plain, 4095).bytes;

  const auto message = [&](const ByteList& data, const LinearizationTable& t, std::size_t w, std::size_t h,
                           std::uint32_t bits = 12) {
    const auto out = decode_rows(data, w, h, h, bits, t);
    return out ? std::string("decoded") : text(out.error());
  };
  EXPECT_EQ(message(ByteList(100, 0), plain, 64, 16),
            "corrupt raw data: NEF: 100 bytes of compressed data for 64x16 pixels");
  EXPECT_EQ(message(good, plain, 0, 16), "limit exceeded: NEF image size");
  EXPECT_EQ(message(good, plain, 1 << 16, 1 << 15), "limit exceeded: NEF image size");
  EXPECT_EQ(message(good, plain, 64, 16, 16), "unsupported raw variant: Nikon compressed NEF with 16-bit samples");
  // Cut to a quarter byte per pixel: zero bits carry on until 64 bits past
  // the end, then the row that ran out fails.
  ByteList cut(good.begin(), good.begin() + 64 * 16 / 4);
  EXPECT_NE(message(cut, plain, 64, 16).find("NEF: compressed data ends at row"), std::string::npos);
  // Every table is a complete code: ten ones are the curve table's second
  // code of symbol 0, so a stream of ones decodes to the predictors.
  testing::NefFile curved = f;
  curved.v1 = 0x44;
  curved.v2 = 0x10;
  curved.points = {0, 1, 2, 3};
  EXPECT_EQ(message(ByteList(64 * 16 * 10 / 8, 0xFF), curved.table(), 64, 16), "decoded");

  // Split rows: at the height refused; a fixed-rate section that leaves
  // more than four spare rows refused; the invalid word refused.
  LinearizationTable split = plain;
  split.split_row = 16;
  EXPECT_EQ(message(good, split, 64, 16), "corrupt raw data: NEF: split row 16 outside the 16 rows");
  split.split_row = 8;
  auto lossy = testing::nef_encode(values, 64, 16, 12, split, 4095).bytes;
  EXPECT_EQ(message(lossy, split, 64, 16), "decoded");
  ByteList spare = lossy;
  spare.resize(spare.size() + 4 * 64, 0xFE);  // four spare rows of zero-difference words
  EXPECT_EQ(message(spare, split, 64, 16), "decoded");
  spare.push_back(0xFE);
  EXPECT_NE(message(spare, split, 64, 16).find("unsupported raw variant: Nikon \"lossy after split\" NEF whose "
                                                "fixed-rate section (from row 8) does not end within the last byte"),
            std::string::npos);
  spare.resize(lossy.size() + 5 * 64, 0xFE);
  EXPECT_NE(message(spare, split, 64, 16).find("lossy after split"), std::string::npos);
  // Which bits land in the first word of the last row depends on the
  // picture: the check holds for the photograph of the shared data.
  if (osprane::testing::shared_data_dir()) {
    ByteList bad_word = lossy;
    bad_word[bad_word.size() - 64 * 8 / 8] = 0xFF;  // the first word of the last row
    EXPECT_EQ(message(bad_word, split, 64, 16), "corrupt raw data: NEF: invalid fixed-rate word at row 15");
  }
}

TEST(NefRows, ClampedValuesAreCountedInHuffmanRowsOnly) {
  // A difference of -1 per sample from a predictor of 0: every value clamps
  // to 0. 64 x 16 samples allow 1024 / 1000 + 16 = 17 clamped values.
  LinearizationTable table;
  const auto codes = tree_codes(false, 12);
  testing::BitSink sink;
  for (int i = 0; i < 64 * 16; ++i) {
    sink.put(codes[1].code >> (12 - codes[1].length), codes[1].length);
    sink.put(0, 1);  // -1
  }
  const ByteList data = sink.finish();
  const auto out = decode_rows(data, 64, 16, 16, 12, table);
  ASSERT_FALSE(out);
  EXPECT_EQ(text(out.error()), "corrupt raw data: NEF: 1024 decoded values out of range");
  // Negative values in the last column of every row and the one before it
  // in the first rows: 17 are accepted, 18 refused.
  const auto stream = [&](std::size_t extra_rows) {
    testing::BitSink few;
    for (std::size_t y = 0; y < 16; ++y) {
      for (std::size_t x = 0; x < 64; ++x) {
        if (x == 63 || (y < extra_rows && x == 62)) {
          few.put(codes[1].code >> (12 - codes[1].length), codes[1].length);
          few.put(0, 1);
        } else {
          few.put(codes[0].code >> (12 - codes[0].length), codes[0].length);
        }
      }
    }
    return few.finish();
  };
  const auto fine = decode_rows(stream(1), 64, 16, 16, 12, table);
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ((*fine)[63], 0);
  const auto refused = decode_rows(stream(2), 64, 16, 16, 12, table);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text(refused.error()), "corrupt raw data: NEF: 18 decoded values out of range");
  // The same values in fixed-rate rows are not counted.
  LinearizationTable split = table;
  split.split_row = 1;
  testing::BitSink words;
  const auto fixed = fixed_word_table(12);
  std::size_t minus_one = 0;
  while (!(fixed[minus_one].valid && fixed[minus_one].difference == -1)) ++minus_one;
  for (std::size_t x = 0; x < 64; ++x) {
    words.put(codes[0].code >> (12 - codes[0].length), codes[0].length);
  }
  for (std::size_t i = 0; i < 64 * 15; ++i) words.put(static_cast<std::uint32_t>(minus_one), 8);
  const auto uncounted = decode_rows(words.finish(), 64, 16, 16, 12, split);
  ASSERT_TRUE(uncounted) << uncounted.error();
  EXPECT_EQ((*uncounted)[64 * 15], 0);
}

// Mutated streams never crash and either decode or fail cleanly.
TEST(NefRows, MutationsNeverCrash) {
  testing::NefFile f;
  f.width = 48;
  f.height = 12;
  f.v1 = 0x44;
  f.v2 = 0x40;
  f.split = 6;
  for (int k = 0; k < 65; ++k) f.points.push_back(static_cast<std::uint16_t>(k * 60));
  const auto table = f.table();
  auto values = testing::picture_mosaic(f.width, f.height, 10, f.cfa);
  const auto good = testing::nef_encode(values, f.width, f.height, 12, table, f.max_value()).bytes;
  const std::uint16_t top = *std::max_element(table.curve->begin(), table.curve->end());
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::size_t decoded = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    ByteList data = good;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) data[next() % data.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
    if (next() % 5 == 0) data.resize(next() % data.size());
    const auto out = decode_rows(data, f.width, f.height, f.height, 12, table);
    if (out) {
      // A damaged stream that still decodes gives a whole picture of curve values.
      ++decoded;
      ASSERT_EQ(out->size(), std::size_t{f.width} * f.height) << "round " << round;
      ASSERT_TRUE(std::all_of(out->begin(), out->end(), [&](std::uint16_t v) { return v <= top; })) << round;
    } else {
      // Damage is reported as damage (or the unsupported fixed-rate ending), never as a limit.
      ++refused;
      const RawError::Kind kind = out.error().kind();
      ASSERT_TRUE(kind == RawError::Kind::Corrupt || kind == RawError::Kind::Unsupported) << out.error() << round;
    }
  }
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace osprane::raw::vendor::nefc
