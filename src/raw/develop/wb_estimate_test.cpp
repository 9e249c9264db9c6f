#include "raw/develop/wb_estimate.h"

#include <gtest/gtest.h>

#include <vector>

namespace osprane::raw::wb_estimate {
namespace {

// A uniformly lit grey card seen by an RGGB sensor: raw red 1000, green
// 2000, blue 1500 above a black of 100, so the multipliers are (2, 1, 4/3).
struct Sensor {
  std::size_t width, height;
  Cfa cfa = Cfa::bayer_static("RGGB");
  BlackLevel black = BlackLevel::uniform(100.0f);
  std::vector<std::uint16_t> samples;

  Sensor(std::size_t w, std::size_t h) : width(w), height(h), samples(w * h) {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint16_t raw[3] = {1100, 2100, 1600};
        samples[y * w + x] = raw[cfa.color_at(x, y)];
      }
  }
  RawMosaic view() const { return RawMosaic{samples, cfa, black, width, 0, 0, width, height, 4095.0f}; }
};

std::vector<std::uint8_t> preview(std::size_t w, std::size_t h, std::array<std::uint8_t, 3> rgb) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < w * h; ++i) out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

TEST(WbEstimateTest, GreyPreviewPixelsGiveTheRawRatios) {
  const Sensor s(64, 48);
  const auto m = from_rgb(preview(16, 12, {128, 130, 126}), 16, 12, s.view());
  ASSERT_TRUE(m);
  EXPECT_FLOAT_EQ((*m)[0], 2.0f);
  EXPECT_EQ((*m)[1], 1.0f);
  EXPECT_FLOAT_EQ((*m)[2], 4.0f / 3.0f);
}

TEST(WbEstimateTest, OnlyPreviewsMatchingTheSensorShapeAndSizeCount) {
  const Sensor s(1200, 800);
  // 0.25 % off in aspect passes; 2.0 against 1.5 fails.
  EXPECT_TRUE(from_rgb(preview(600, 399, {128, 128, 128}), 600, 399, s.view()));
  EXPECT_FALSE(from_rgb(preview(600, 380, {128, 128, 128}), 600, 380, s.view()));
  const Sensor wide(600, 300);
  EXPECT_FALSE(from_rgb(preview(150, 100, {128, 128, 128}), 150, 100, wide.view()));
  // Larger than the active area: nothing, and the grey world answers.
  const Sensor small(32, 24);
  EXPECT_FALSE(from_rgb(preview(64, 48, {128, 128, 128}), 64, 48, small.view()));
  EXPECT_EQ(as_shot_rgb(preview(64, 48, {128, 128, 128}), 64, 48, small.view()), grey_world(small.view()));
  // Too few bytes for the size.
  EXPECT_FALSE(from_rgb(std::vector<std::uint8_t>(16 * 12 * 3 - 1, 128), 16, 12, s.view()));
}

TEST(WbEstimateTest, GreyMeansASmallSpreadAwayFromBlackAndWhite) {
  const Sensor s(64, 48);
  const struct {
    std::array<std::uint8_t, 3> rgb;
    bool grey;
  } cases[] = {{{200, 205, 211}, true}, {{200, 205, 212}, false}, {{29, 30, 30}, false}, {{241, 240, 240}, false}};
  for (const auto& c : cases) EXPECT_EQ(from_rgb(preview(16, 12, c.rgb), 16, 12, s.view()).has_value(), c.grey);
}

TEST(WbEstimateTest, SixtyFourGreyPixelsAreNeeded) {
  const Sensor s(64, 64);
  for (std::size_t grey : {63u, 64u}) {
    std::vector<std::uint8_t> px = preview(16, 16, {250, 10, 10});
    for (std::size_t i = 0; i < grey; ++i) px[3 * i] = px[3 * i + 1] = px[3 * i + 2] = 128;
    EXPECT_EQ(from_rgb(px, 16, 16, s.view()).has_value(), grey == 64) << grey;
  }
}

TEST(WbEstimateTest, AClippedSampleExcludesItsCell) {
  Sensor s(64, 64);
  // One clipped sample in each 4 x 4 block under every preview pixel.
  for (std::size_t y = 0; y < 64; y += 4)
    for (std::size_t x = 0; x < 64; x += 4) s.samples[y * 64 + x] = 4095;
  EXPECT_FALSE(from_rgb(preview(16, 16, {128, 128, 128}), 16, 16, s.view()));
}

TEST(WbEstimateTest, GreyWorldNeedsEveryColour) {
  Sensor s(32, 32);
  const auto m = grey_world(s.view());
  ASSERT_TRUE(m);
  EXPECT_FLOAT_EQ((*m)[0], 2.0f);
  for (std::size_t y = 1; y < 32; y += 2)
    for (std::size_t x = 1; x < 32; x += 2) s.samples[y * 32 + x] = 4095;  // every blue sample clipped
  EXPECT_FALSE(grey_world(s.view()));
}

TEST(WbEstimateTest, NoPreviewInTheFileMeansGreyWorld) {
  const Sensor s(32, 32);
  const std::vector<std::uint8_t> not_a_raw_file(100, 0x42);
  EXPECT_EQ(as_shot(not_a_raw_file, s.view()), grey_world(s.view()));
}

TEST(WbEstimateTest, GainsAndMedian) {
  EXPECT_FALSE(gains(12.0, 1.5));
  EXPECT_FALSE(gains(2.0, 0.05));
  EXPECT_EQ(gains(2.0, 1.5), (Multipliers{2.0f, 1.0f, 1.5f}));
  std::vector<double> values = {2.4, 1.8, 2.1, 2.0};
  EXPECT_EQ(median(values), 2.1);
  std::vector<double> none;
  EXPECT_FALSE(median(none));
}

TEST(WbEstimateTest, BlackReadsPatternAndOffsetsWithZeroBeyondTheirLists) {
  const Cfa cfa = Cfa::bayer_static("RGGB");
  const BlackLevel black{{10.0f, 20.0f, 30.0f}, 2, 2, {1.0f, 2.0f}, {100.0f}};
  const std::vector<std::uint16_t> samples(16);
  const RawMosaic m{samples, cfa, black, 4, 0, 0, 4, 4, 1000.0f};
  EXPECT_EQ(m.black_at(0, 0), 111.0f);
  EXPECT_EQ(m.black_at(1, 0), 122.0f);
  EXPECT_EQ(m.black_at(1, 1), 2.0f);  // pattern index 3 and row 1 lie past their lists
  EXPECT_EQ(m.black_at(2, 1), 30.0f);
}

}  // namespace
}  // namespace osprane::raw::wb_estimate
