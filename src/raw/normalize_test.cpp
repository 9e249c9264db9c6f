#include "raw/normalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "raw/testing/images.h"

namespace osprane::raw {
namespace {

using testing::mosaic;

TEST(Normalized, BlackToZeroWhiteToOneNotClamped) {
  RawImage image = mosaic(4, 2, [](std::size_t x, std::size_t) -> std::uint16_t {
    constexpr std::uint16_t row[] = {512, 16383, 500, 20000};
    return row[x];
  });
  image.black = BlackLevel::uniform(512);
  image.white = {16383};
  const auto n = normalized(image);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n->data[0], 0.0f);
  EXPECT_FLOAT_EQ(n->data[1], 1.0f);
  EXPECT_LT(n->data[2], 0.0f);
  EXPECT_FLOAT_EQ(n->data[2], -12.0f / (16383 - 512));
  EXPECT_GT(n->data[3], 1.0f);
}

TEST(Normalized, RangeRules) {
  // White below black: the sample minus black, unscaled.
  RawImage image = mosaic(2, 2, [](std::size_t, std::size_t) { return std::uint16_t{600}; });
  image.black = BlackLevel::uniform(512);
  image.white = {500};
  EXPECT_EQ(normalized(image)->data[0], 88.0f);
  // No white levels: 65535 minus the mean black.
  image.white.clear();
  image.black = BlackLevel{{500, 524, 500, 524}, 2, 2, {}, {}};
  EXPECT_FLOAT_EQ(normalized(image)->data[0], 100.0f / (65535 - 512));
}

TEST(Normalized, ActiveAreaAndPatternPhase) {
  RawImage image = mosaic(120, 60, [](std::size_t x, std::size_t y) { return std::uint16_t(y * 1000 + x); });
  image.active_area = {8, 4, 100, 50};
  auto n = normalized(image);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->width, 100u);
  EXPECT_EQ(n->height, 50u);
  EXPECT_EQ(n->data.size(), 5000u);
  EXPECT_FLOAT_EQ(n->data[0], (4 * 1000 + 8) / 65535.0f);
  EXPECT_EQ(n->cfa->name(), "RGGB");
  image.active_area = {1, 0, 100, 50};
  EXPECT_EQ(normalized(image)->cfa->name(), "GRBG");
}

TEST(Normalized, BlackPatternAndDeltasCountFromTheActiveArea) {
  RawImage image = mosaic(6, 4, [](std::size_t, std::size_t) { return std::uint16_t{1000}; });
  image.white = {2000};
  image.black = BlackLevel{{100, 200, 300, 400}, 2, 2, {1, 2, 3, 4}, {10, 20}};
  image.active_area = {1, 1, 4, 3};
  const auto n = normalized(image);
  ASSERT_TRUE(n);
  const float scale = 1.0f / (2000.0f - 250.0f);
  // Active (c = 1, r = 1): pattern (1, 1) = 400, column delta 2, row delta 20.
  EXPECT_FLOAT_EQ(n->data[1 * 4 + 1], (1000.0f - 422.0f) * scale);
  // Active (c = 3, r = 2): pattern (0, 1) = 200, column delta 4, no row delta.
  EXPECT_FLOAT_EQ(n->data[2 * 4 + 3], (1000.0f - 204.0f) * scale);
}

TEST(Normalized, FloatDataAndNonFiniteValues) {
  RawImage image;
  image.data = F32Samples{0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 2.0f};
  image.width = 2;
  image.height = 2;
  image.white = {1.0f};
  image.active_area = {0, 0, 2, 2};
  image.cfa = Cfa::bayer_static("RGGB");
  const auto n = normalized(image);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->data[0], 0.5f);
  EXPECT_EQ(n->data[1], 0.0f);
  EXPECT_EQ(n->data[2], 0.0f);
  EXPECT_EQ(n->data[3], 2.0f);
}

TEST(Normalized, ThreePlanesUsePerPlaneWhite) {
  RawImage image;
  image.data = U16Samples{100, 200, 300, 100, 200, 300};
  image.width = 2;
  image.height = 1;
  image.samples_per_pixel = 3;
  image.white = {1000, 2000};
  image.active_area = {0, 0, 2, 1};
  const auto n = normalized(image);
  ASSERT_TRUE(n);
  EXPECT_FLOAT_EQ(n->data[0], 0.1f);
  EXPECT_FLOAT_EQ(n->data[1], 0.1f);
  EXPECT_FLOAT_EQ(n->data[2], 0.3f);
  EXPECT_FALSE(n->cfa);
}

TEST(Normalized, OpcodeListsOneAndTwo) {
  RawImage image = mosaic(4, 4, [](std::size_t, std::size_t) { return std::uint16_t{1000}; });
  image.active_area = {1, 1, 2, 2};
  // List 1 sees stored units over the whole image: add 1000 to row 1 only.
  opcodes::DeltaPerRow delta;
  delta.area = {1, 0, 2, 4, 0, 1, 1, 1};
  delta.values = {1000.0f / 65535.0f};
  image.opcodes.list1.push_back(delta);
  // List 2 sees the normalised active area: double its first column.
  opcodes::ScalePerColumn scale;
  scale.area = {0, 0, 2, 1, 0, 1, 1, 1};
  scale.values = {2.0f};
  image.opcodes.list2.push_back(scale);
  const auto n = normalized(image);
  ASSERT_TRUE(n);
  EXPECT_FLOAT_EQ(n->data[0], 2 * 2000.0f / 65535.0f);
  EXPECT_FLOAT_EQ(n->data[1], 2000.0f / 65535.0f);
  EXPECT_FLOAT_EQ(n->data[2], 2 * 1000.0f / 65535.0f);
  EXPECT_FLOAT_EQ(n->data[3], 1000.0f / 65535.0f);
}

TEST(Normalized, CheckErrorPassesThrough) {
  RawImage image = mosaic(4, 4, [](std::size_t, std::size_t) { return std::uint16_t{0}; });
  image.data = U16Samples(3);
  EXPECT_EQ(normalized(image).error(), RawError::corrupt("data length mismatch"));
}

TEST(Normalized, SameResultForAnyThreadCount) {
  RawImage image = mosaic(301, 97, [](std::size_t x, std::size_t y) { return std::uint16_t((x * 7919 + y * 104729) % 65536); });
  image.black = BlackLevel{{60, 61, 62, 63}, 2, 2, std::vector<float>(300, 0.25f), {}};
  image.active_area = {1, 1, 300, 96};
  const auto many = normalized(image);
  base::PoolThreadLimit one(1);
  const auto single = normalized(image);
  ASSERT_TRUE(many && single);
  EXPECT_TRUE(many->data == single->data);
}

}  // namespace
}  // namespace osprane::raw
