#include "raw/saturation.h"

#include <gtest/gtest.h>

#include "raw/testing/images.h"

namespace osprane::raw {
namespace {

// A 14-bit file whose blown highlights sit at `clip` in every colour: the
// left half of the image is a smooth gradient well below, the right half
// clipped.
RawImage clipped_at(std::uint16_t clip) {
  RawImage image = testing::mosaic(200, 100, [clip](std::size_t x, std::size_t y) -> std::uint16_t {
    if (x >= 100) return clip;
    return static_cast<std::uint16_t>(600 + (x * 97 + y * 31) % 6000);
  });
  image.black = BlackLevel::uniform(512);
  image.white = {16383};
  return image;
}

TEST(SaturationPoints, FindsThePileUpBelowWhite) {
  const RawImage image = clipped_at(15800);
  const auto points = saturation_points(image);
  EXPECT_EQ(points[0], 15800);
  EXPECT_EQ(points[1], 15800);
  EXPECT_EQ(points[2], 15800);
}

TEST(SaturationPoints, LiftSetsClippedSamplesToWhiteOnce) {
  RawImage image = clipped_at(15800);
  // A few samples above the pile-up but below white are lifted too.
  (*image.data.u16())[150] = 15810;
  const std::uint64_t lifted = lift_clipped_samples(image);
  EXPECT_EQ(lifted, 100u * 100u);
  EXPECT_EQ((*image.data.u16())[150], 16383);
  EXPECT_EQ((*image.data.u16())[199 * 1 + 0], 16383);
  EXPECT_EQ((*image.data.u16())[0], 600);
  EXPECT_EQ(lift_clipped_samples(image), 0u);
}

TEST(SaturationPoints, GivesUpOnUnsuitableImages) {
  struct Case {
    const char* name;
    void (*change)(RawImage&);
  } cases[] = {
      {"no pattern", [](RawImage& i) { i.cfa.reset(); }},
      {"float data", [](RawImage& i) { i.data = F32Samples(i.width * i.height); }},
      {"three planes", [](RawImage& i) { i.samples_per_pixel = 3; }},
      {"short data", [](RawImage& i) { i.data = U16Samples(5); }},
      {"white above 16 bits", [](RawImage& i) { i.white = {70000}; }},
      {"white below black", [](RawImage& i) { i.white = {400}; }},
      {"negative black", [](RawImage& i) { i.black = BlackLevel::uniform(-1); }},
      {"area outside", [](RawImage& i) { i.active_area = {1, 0, 200, 100}; }},
      {"white too near black", [](RawImage& i) { i.white = {600}; }},
  };
  for (const Case& c : cases) {
    RawImage image = clipped_at(15800);
    c.change(image);
    const auto points = saturation_points(image);
    EXPECT_FALSE(points[0] || points[1] || points[2]) << c.name;
  }
}

TEST(SaturationPoints, PeakTests) {
  // 99 samples in the tallest bin above mid: too few.
  RawImage few = testing::mosaic(100, 100, [](std::size_t x, std::size_t y) -> std::uint16_t {
    const bool red = x % 2 == 0 && y % 2 == 0;
    return red && (y / 2) * 50 + x / 2 < 99 ? 15000 : 1000;
  });
  few.white = {16383};
  EXPECT_FALSE(saturation_points(few)[0]);
  // A pile-up within 3 % of white is white itself, not a clip below it.
  RawImage near_white = clipped_at(16000);
  EXPECT_FALSE(saturation_points(near_white)[0]);
  // Many samples above the peak plus tolerance: not a clip.
  RawImage spread = testing::mosaic(200, 100, [](std::size_t x, std::size_t y) -> std::uint16_t {
    if (x < 100) return 1000;
    return (x + y) % 3 == 0 ? 15500 : 15000;
  });
  spread.white = {16383};
  EXPECT_FALSE(saturation_points(spread)[0]);
}

}  // namespace
}  // namespace osprane::raw
