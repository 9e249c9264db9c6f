#include "raw/codecs/arw_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace osprane::raw::vendor::arw {
namespace {

TEST(ArwCurve, DefaultKnotsGiveTheKnownTable) {
  const auto lookup = code_curve(std::span<const std::uint64_t>(kDefaultCurveKnots));
  EXPECT_EQ(lookup[0], 0);
  EXPECT_EQ(lookup[1], 2);
  EXPECT_EQ(lookup[2], 4);
  EXPECT_EQ(lookup[3], 6);
  EXPECT_EQ(lookup[1000], 2000);   // T[2000]
  EXPECT_EQ(lookup[1300], 3200);   // T[2600]
  EXPECT_EQ(lookup[2021], 16372);  // T[4042]
  for (std::size_t i = 2022; i < 2048; ++i) EXPECT_EQ(lookup[i], 16383) << i;
}

TEST(ArwCurve, KnotsAreRaisedAndCapped) {
  // Decreasing knots count as the previous one: the curve climbs by 1 up to
  // 2000 and then by 16 at once.
  const std::vector<std::uint64_t> falling = {8000, 4000, 0, 0};
  const auto lookup = code_curve(falling);
  EXPECT_EQ(lookup[1000], 2000);
  EXPECT_EQ(lookup[1001], 2000 + 2 * 16);
  // Knots above 16379 and missing ones sit at 4095: a straight line.
  const std::vector<std::uint64_t> high = {16380};
  const auto straight = code_curve(high);
  for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(straight[i], 2 * i) << i;
}

// One 16-byte block from its fields.
std::array<std::uint8_t, 16> block(std::uint32_t max, std::uint32_t min, std::uint32_t imax, std::uint32_t imin,
                                   const std::vector<std::uint32_t>& deltas) {
  std::array<std::uint64_t, 2> bits{max | (min << 11) | (std::uint64_t{imax} << 22) | (std::uint64_t{imin} << 26), 0};
  unsigned at = 30;
  for (std::uint32_t d : deltas) {
    for (unsigned b = 0; b < 7 && at < 128; ++b, ++at) {
      if ((d >> b) & 1) bits[at / 64] |= std::uint64_t{1} << (at % 64);
    }
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(bits[i / 8] >> (8 * (i % 8)));
  return out;
}

CurveLookup identity() {
  CurveLookup lookup{};
  for (std::size_t i = 0; i < lookup.size(); ++i) lookup[i] = static_cast<std::uint16_t>(i);
  return lookup;
}

TEST(ArwCurveRow, BlocksDecodeWithTheirShift) {
  struct Case {
    const char* name;
    std::uint32_t max, min, imax, imin;
    std::vector<std::uint32_t> deltas;
    std::array<std::uint16_t, 16> want;
  };
  const Case cases[] = {
      // Spread below 128: shift 0; position 3 holds max, 0 holds min.
      {"shift0", 150, 100, 3, 0, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {100, 101, 102, 150, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115}},
      // Spread 600: shift 3.
      {"shift3", 700, 100, 15, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       {108, 100, 116, 124, 132, 140, 148, 156, 164, 172, 180, 188, 196, 204, 212, 700}},
      // max = min: shift 0, steps clamped to 2047.
      {"flat", 2000, 2000, 0, 1, {127, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {2000, 2000, 2047, 2047, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000}},
      // imax = imin: fifteen steps, the last starting at bit 128 reads 0.
      {"same", 300, 200, 5, 5, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {201, 201, 201, 201, 201, 300, 201, 201, 201, 201, 201, 201, 201, 201, 201, 200}},
      // min above max: spread taken as 0.
      {"inverted", 10, 20, 0, 1, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {10, 20, 23, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> strip(32);
    const auto b = block(c.max, c.min, c.imax, c.imin, c.deltas);
    std::copy(b.begin(), b.end(), strip.begin());
    std::copy(b.begin(), b.end(), strip.begin() + 16);
    std::vector<std::uint16_t> row(32, 0);
    decode_curve_row(0, row, strip, 32, identity());
    for (std::size_t p = 0; p < 16; ++p) {
      EXPECT_EQ(row[2 * p], c.want[p]) << c.name << " even " << p;
      EXPECT_EQ(row[2 * p + 1], c.want[p]) << c.name << " odd " << p;
    }
  }
}

TEST(ArwCurveRow, ShortRowsAndTailsStayAtCodeZero) {
  const auto lookup = code_curve(std::span<const std::uint64_t>(kDefaultCurveKnots));
  // 6000 pixels: 187 groups, the last 16 pixels map code 0.
  std::vector<std::uint8_t> strip(6000, 0xFF);
  std::vector<std::uint16_t> row(6000, 0);
  decode_curve_row(0, row, strip, 6000, lookup);
  for (std::size_t x = 5984; x < 6000; ++x) EXPECT_EQ(row[x], lookup[0]) << x;
  EXPECT_NE(row[5983], 0);
  // The second row is cut short by the strip: all zero.
  std::vector<std::uint16_t> second(6000, 0);
  strip.resize(6000 + 5999);
  decode_curve_row(1, second, strip, 6000, lookup);
  EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](std::uint16_t v) { return v == 0; }));
}

TEST(ArwPacked12, PairsAndShortRows) {
  const std::vector<std::uint8_t> strip = {0x34, 0x12, 0xAB, 0xFF, 0xFF, 0xFF};
  std::vector<std::uint16_t> row(4, 0);
  unpack12_row(0, row, strip, 6);
  EXPECT_EQ(row, (std::vector<std::uint16_t>{0x234, 0xAB1, 0xFFF, 0xFFF}));
  std::vector<std::uint16_t> beyond(4, 0);
  unpack12_row(1, beyond, strip, 6);
  EXPECT_EQ(beyond, (std::vector<std::uint16_t>(4, 0)));
}

std::vector<std::uint8_t> words(const std::vector<std::uint16_t>& values, io::ByteOrder order) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t v : values) {
    const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    out.push_back(order == io::ByteOrder::Big ? hi : lo);
    out.push_back(order == io::ByteOrder::Big ? lo : hi);
  }
  return out;
}

TEST(ArwWordOrder, SwapsOnlyOnClearEvidence) {
  // 14-bit values stored big-endian in a file that says little-endian: many
  // read out of range little-endian, none big-endian.
  std::vector<std::uint16_t> values(200);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(100 + 61 * i);
  const auto big = words(values, io::ByteOrder::Big);
  EXPECT_EQ(word16_order(big, 14, io::ByteOrder::Little), io::ByteOrder::Big);
  EXPECT_EQ(word16_order(big, 14, io::ByteOrder::Big), io::ByteOrder::Big);
  // One word out of range among 200 (0.5 %) keeps the declared order.
  std::vector<std::uint16_t> one(200, 0x0100);
  one[7] = 0x0040;  // 0x4000 when read little-endian
  std::vector<std::uint8_t> bytes = words(one, io::ByteOrder::Big);
  EXPECT_EQ(word16_order(bytes, 14, io::ByteOrder::Little), io::ByteOrder::Little);
  // Out-of-range words in both orders: keep.
  std::vector<std::uint16_t> both = values;
  both[0] = 0xFFFF;
  EXPECT_EQ(word16_order(words(both, io::ByteOrder::Big), 14, io::ByteOrder::Little), io::ByteOrder::Little);
  // 16-bit data can never be out of range.
  EXPECT_EQ(word16_order(big, 16, io::ByteOrder::Little), io::ByteOrder::Little);
  EXPECT_EQ(word16_order(std::vector<std::uint8_t>{0x40}, 14, io::ByteOrder::Little), io::ByteOrder::Little);
}

}  // namespace
}  // namespace osprane::raw::vendor::arw
