#include "raw/gain_table_map.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tiff/tiff.h"

namespace osprane::raw::gaintable {
namespace {

using Bytes = std::vector<std::uint8_t>;
using io::ByteOrder;

struct Header {
  std::uint32_t v = 1, h = 1, n = 1;
  double spacing_v = 0, spacing_h = 0;
};

Bytes header(ByteOrder o, const Header& hd) {
  Bytes b;
  tiff::put_u32(o, b, hd.v);
  tiff::put_u32(o, b, hd.h);
  for (double d : {hd.spacing_v, hd.spacing_h, 0.0, 0.0}) tiff::put_u64(o, b, std::bit_cast<std::uint64_t>(d));
  tiff::put_u32(o, b, hd.n);
  for (float w : {0.2f, 0.3f, 0.5f, 0.0f, 0.0f}) tiff::put_u32(o, b, std::bit_cast<std::uint32_t>(w));
  return b;
}

void f32(ByteOrder o, Bytes& b, float v) { tiff::put_u32(o, b, std::bit_cast<std::uint32_t>(v)); }

Bytes map1(ByteOrder o, const Header& hd, const std::vector<float>& gains) {
  Bytes b = header(o, hd);
  for (float g : gains) f32(o, b, g);
  return b;
}

Bytes map2_header(ByteOrder o, const Header& hd, std::uint32_t type, float gamma, float lo, float hi) {
  Bytes b = header(o, hd);
  tiff::put_u32(o, b, type);
  for (float v : {gamma, lo, hi}) f32(o, b, v);
  return b;
}

TEST(GainTableMap, ByteOrderFallbackOnlyForLittleEndianFiles) {
  const Bytes be = map1(ByteOrder::Big, {1, 1, 2}, {1.0f, 2.0f});
  const auto map = GainTableMap::parse(be, false, false);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->gains, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(map->gamma, 1.0f);
  EXPECT_FALSE(GainTableMap::parse(map1(ByteOrder::Little, {1, 1, 2}, {1.0f, 2.0f}), true, false));
}

TEST(GainTableMap, CountsLengthsAndGains) {
  const ByteOrder le = ByteOrder::Little;
  EXPECT_TRUE(GainTableMap::parse(map1(le, {}, {1.0f}), false, false));
  EXPECT_FALSE(GainTableMap::parse(header(le, {65, 64, 1, 1, 1}), false, false));
  // 64 x 64 x 1024 passes the count test (the length then decides).
  Bytes big = header(le, {64, 64, 1024, 1, 1});
  big.resize(big.size() + 4u * 4'194'304u);
  EXPECT_TRUE(GainTableMap::parse(big, false, false));
  Bytes longer = map1(le, {}, {1.0f});
  longer.push_back(0);
  EXPECT_FALSE(GainTableMap::parse(longer, false, false));
  EXPECT_TRUE(GainTableMap::parse(map1(le, {}, {-0.0f}), false, false));
  EXPECT_FALSE(GainTableMap::parse(map1(le, {}, {-0.001f}), false, false));
  EXPECT_FALSE(GainTableMap::parse(map1(le, {2, 1, 1, 0, 0}, {1.0f, 1.0f}), false, false));  // spacing 0
  EXPECT_FALSE(GainTableMap::parse(Bytes(63, 0), false, false));
}

TEST(GainTableMap, Map2DataTypesAndGamma) {
  const ByteOrder le = ByteOrder::Little;
  Bytes u16 = map2_header(le, {1, 1, 2}, 1, 1.0f, 0.5f, 2.5f);
  tiff::put_u16(le, u16, 65535);
  tiff::put_u16(le, u16, 0);
  const auto map = GainTableMap::parse(u16, false, true);
  ASSERT_TRUE(map);
  EXPECT_FLOAT_EQ(map->gains[0], 2.5f);
  EXPECT_FLOAT_EQ(map->gains[1], 0.5f);

  Bytes half = map2_header(le, {1, 1, 1}, 2, 1.0f, 0, 1);
  tiff::put_u16(le, half, 0x3C00);
  ASSERT_TRUE(GainTableMap::parse(half, false, true));
  EXPECT_EQ(GainTableMap::parse(half, false, true)->gains[0], 1.0f);
  Bytes half_inf = map2_header(le, {1, 1, 1}, 2, 1.0f, 0, 1);
  tiff::put_u16(le, half_inf, 0x7C00);
  EXPECT_FALSE(GainTableMap::parse(half_inf, false, true));

  for (const auto& [gamma, ok] : {std::pair{0.2f, false}, {4.5f, false}, {0.25f, true}, {4.0f, true}}) {
    Bytes b = map2_header(le, {1, 1, 1}, 0, gamma, 0, 1);
    b.push_back(255);
    EXPECT_EQ(GainTableMap::parse(b, false, true).has_value(), ok) << gamma;
  }
  Bytes type4 = map2_header(le, {1, 1, 1}, 4, 1.0f, 0, 1);
  type4.push_back(0);
  EXPECT_FALSE(GainTableMap::parse(type4, false, true));
}

TEST(GainTableMap, ToBytesChoosesTheTagByGamma) {
  GainTableMap map;
  map.points_v = map.points_h = 1;
  map.points_n = 3;
  map.gains = {1.0f, 1.5f, 2.0f};
  map.weights = {0.1f, 0.2f, 0.3f, 0.4f, 0.0f};
  for (bool big : {false, true}) {
    const auto [is_map2, bytes] = GainTableMap::to_bytes(map, big);
    EXPECT_FALSE(is_map2);
    EXPECT_EQ(bytes.size(), 64u + 12u);
    EXPECT_EQ(GainTableMap::parse(bytes, big, false), map);
  }
  map.gamma = 2.2f;
  const auto [is_map2, bytes] = GainTableMap::to_bytes(map, false);
  EXPECT_TRUE(is_map2);
  EXPECT_EQ(bytes.size(), 80u + 12u);
  EXPECT_EQ(GainTableMap::parse(bytes, false, true), map);
}

}  // namespace
}  // namespace osprane::raw::gaintable
