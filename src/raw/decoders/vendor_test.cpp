#include "raw/decoders/vendor.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "raw/testing/tiff_files.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor {
namespace {

std::vector<std::uint16_t> row_numbers(std::size_t width, std::size_t height) {
  std::vector<std::uint16_t> samples(width * height);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i / width);
  return samples;
}

TEST(ActiveRows, StepGrowsWithTheAreaHeight) {
  const auto samples = row_numbers(4, 1200);
  // 1000 rows: every row.
  auto rows = active_rows(samples, 4, {1, 10, 2, 1000});
  ASSERT_EQ(rows.size(), 2000u);
  EXPECT_EQ(rows.front(), 10);
  EXPECT_EQ(rows.back(), 1009);
  // 1100 rows: every third row from the top one.
  rows = active_rows(samples, 4, {0, 0, 4, 1100});
  ASSERT_EQ(rows.size(), 4u * 367);
  EXPECT_EQ(rows[0], 0);
  EXPECT_EQ(rows[4], 3);
  EXPECT_EQ(rows.back(), 1098);
}

TEST(ActiveRows, RowsBeyondTheSamplesAreSkipped) {
  const auto samples = row_numbers(4, 10);
  const auto rows = active_rows(samples, 4, {2, 6, 2, 20});
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows.back(), 9);
  // A row whose piece would run past the end is not cut short.
  EXPECT_TRUE(active_rows(samples, 4, {3, 9, 2, 1}).empty());
  EXPECT_TRUE(active_rows(samples, 4, {0, SIZE_MAX, 4, 2}).empty());
}

std::vector<std::uint8_t> file_with_exif_cfa(std::vector<std::uint8_t> pattern) {
  testing::IfdBuilder exif;
  exif.set(tiff::tag::ExifCfaPattern, tiff::Value::undefined(std::move(pattern)));
  testing::IfdBuilder ifd0 = testing::image_ifd(2, 2, std::vector<std::uint8_t>(8, 0));
  ifd0.set_child(tiff::tag::ExifIfd, std::move(exif));
  return testing::write_tiff({ifd0});
}

TEST(CfaFromExif, BayerArrangementsAndRefusals) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* want;  // null: absent
  };
  const Case cases[] = {
      {{0, 2, 0, 2, 0, 1, 1, 2}, "RGGB"}, {{2, 0, 2, 0, 1, 0, 2, 1}, "GRBG"}, {{2, 0, 0, 2, 2, 1, 1, 0}, "BGGR"},
      {{0, 2, 2, 0, 1, 2, 0, 1}, "GBRG"}, {{2, 0, 2, 0, 0, 0, 1, 2}, nullptr},  {{6, 0, 6, 0, 0, 1, 1, 2}, nullptr},
      {{2, 2, 2, 0, 0, 1, 1, 2}, nullptr}, {{2, 0, 2, 0, 0, 1, 1}, nullptr},     {{2, 0, 2, 0, 0, 1, 1, 2, 0}, nullptr},
  };
  for (const auto& c : cases) {
    const auto bytes = file_with_exif_cfa(c.bytes);
    const auto tiff = tiff::Tiff::parse(bytes);
    ASSERT_TRUE(tiff);
    const auto cfa = cfa_from_exif(*tiff);
    if (c.want) {
      ASSERT_TRUE(cfa) << c.want;
      EXPECT_EQ(cfa->name(), c.want);
      EXPECT_EQ(cfa->width, 2u);
    } else {
      EXPECT_FALSE(cfa);
    }
  }
  const auto plain = testing::write_tiff({testing::image_ifd(2, 2, std::vector<std::uint8_t>(8, 0))});
  EXPECT_FALSE(cfa_from_exif(*tiff::Tiff::parse(plain)));
}

TEST(WhiteFromData, PileBelowTheTopGivesTheLevelJustUnderIt) {
  // 12 bits, fewer than 2,000,000 samples: T = max(n / 20000, 16).
  std::vector<std::uint16_t> samples(100'000, 1000);
  for (std::size_t i = 0; i < 1000; ++i) samples[i] = 3900;  // pile at 3900, T = 16
  for (std::size_t i = 1000; i < 1010; ++i) samples[i] = 3875;  // 10 in [3870, 3885)
  EXPECT_EQ(white_from_data(samples, 12), 3885.0f);
  // The pile not clearly above the samples just below it: 4 * 300 + 4 > 1000.
  for (std::size_t i = 1000; i < 1300; ++i) samples[i] = 3875;
  EXPECT_EQ(white_from_data(samples, 12), 4095.0f);
}

TEST(WhiteFromData, FallsBackToTheLargestValue) {
  struct Case {
    std::vector<std::uint16_t> samples;
    std::uint32_t bits;
    float want;
  };
  const Case cases[] = {
      {std::vector<std::uint16_t>(5000, 1500), 12, 4095.0f},  // never in the upper half
      {std::vector<std::uint16_t>(5000, 0), 0, 1.0f},         // bits 0 counts as 1
      {{}, 14, 16383.0f},                                     // no samples
      {std::vector<std::uint16_t>(5000, 60000), 12, 4095.0f}, // everything beyond the histogram
      {std::vector<std::uint16_t>(10, 4000), 12, 4095.0f},    // too few at the top: hi < T
      {std::vector<std::uint16_t>(5000, 65535), 20, 65280.0f}, // bits above 16 count as 16
  };
  for (const auto& c : cases) EXPECT_EQ(white_from_data(c.samples, c.bits), c.want) << c.bits;
}

TEST(WhiteFromData, LargeListsAreThinnedWithAStride) {
  // 4,000,000 samples: every second one counted, each counting twice.
  std::vector<std::uint16_t> samples(4'000'000, 100);
  for (std::size_t i = 0; i < 20'000; i += 2) samples[i] = 16000;
  EXPECT_EQ(white_from_data(samples, 14), 16000.0f - 62.0f);
}

TEST(BlackFromColumns, MeansPerCellFromTheOrigin) {
  // 8 x 4 image, value = 10 * (row parity) + column parity + column / 2 * 0.
  std::vector<std::uint16_t> samples(32);
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 8; ++x) samples[y * 8 + x] = static_cast<std::uint16_t>(100 + 10 * (y % 2) + x % 2);
  auto black = black_from_columns(samples, 8, {0, 4}, {0, 4}, {0, 0});
  EXPECT_EQ(black.repeat_rows, 2u);
  EXPECT_EQ(black.repeat_cols, 2u);
  EXPECT_EQ(black.values, (std::vector<float>{100, 101, 110, 111}));
  // Origin (1, 0): the first cell is the odd columns of the even rows.
  black = black_from_columns(samples, 8, {0, 4}, {0, 4}, {1, 0});
  EXPECT_EQ(black.values, (std::vector<float>{101, 100, 111, 110}));
  // Rows clipped to those held; origin row 1 puts the odd rows first.
  black = black_from_columns(samples, 8, {2, 6}, {1, 100}, {0, 1});
  EXPECT_EQ(black.values, (std::vector<float>{110, 111, 100, 101}));
}

TEST(BlackFromColumns, EmptyRangesOrAMissingCellGiveZero) {
  const std::vector<std::uint16_t> samples(32, 500);
  EXPECT_EQ(black_from_columns(samples, 8, {8, 12}, {0, 4}, {0, 0}), BlackLevel::uniform(0));
  EXPECT_EQ(black_from_columns(samples, 8, {3, 4}, {0, 4}, {0, 0}), BlackLevel::uniform(0));
  EXPECT_EQ(black_from_columns(samples, 8, {0, 4}, {4, 8}, {0, 0}), BlackLevel::uniform(0));
  EXPECT_EQ(black_from_columns(samples, 0, {0, 4}, {0, 4}, {0, 0}), BlackLevel::uniform(0));
  EXPECT_EQ(black_from_columns({}, 8, {0, 4}, {0, 4}, {0, 0}), BlackLevel::uniform(0));
}

}  // namespace
}  // namespace osprane::raw::vendor
