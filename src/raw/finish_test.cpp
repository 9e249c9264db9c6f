#include "raw/finish.h"

#include <gtest/gtest.h>

#include "raw/info.h"
#include "raw/testing/images.h"

namespace osprane::raw {
namespace {

raster::Image<raster::Rgb> ramp(std::size_t width, std::size_t height) {
  return raster::from_fn(width, height, [](std::size_t x, std::size_t y) {
    return raster::Rgb{static_cast<float>(x), static_cast<float>(y), 1.0f};
  });
}

RawImage with_crop(Rect crop, float aspect = 1.0f) {
  RawImage image = testing::mosaic(2, 2, [](std::size_t, std::size_t) { return std::uint16_t{0}; });
  image.crop = crop;
  image.pixel_aspect = aspect;
  return image;
}

TEST(DevelopCrop, ClampedOrWhole) {
  struct Case {
    Rect crop;
    Rect expected;
  } cases[] = {
      {{10, 10, 5000, 3000}, {10, 10, 3990, 1990}},
      {{10, 10, 0, 3000}, {0, 0, 4000, 2000}},
      {{4000, 0, 10, 10}, {0, 0, 4000, 2000}},
      {{3999, 1999, 1, 1}, {3999, 1999, 1, 1}},
      {{0, 0, 4000, 2000}, {0, 0, 4000, 2000}},
  };
  for (const Case& c : cases) EXPECT_EQ(develop_crop(with_crop(c.crop), 4000, 2000), c.expected);
}

TEST(FinishDemosaiced, CutsTheDefaultCrop) {
  const auto out = finish_demosaiced(with_crop({2, 1, 3, 2}), ramp(8, 4));
  ASSERT_EQ(out.width, 3u);
  ASSERT_EQ(out.height, 2u);
  EXPECT_EQ(out.at(0, 0), (raster::Rgb{2, 1, 1}));
  EXPECT_EQ(out.at(2, 1), (raster::Rgb{4, 2, 1}));
  // An empty crop keeps everything.
  const auto whole = finish_demosaiced(with_crop({2, 1, 0, 2}), ramp(8, 4));
  EXPECT_EQ(whole, ramp(8, 4));
}

TEST(FinishDemosaiced, NonSquarePixels) {
  EXPECT_EQ(finish_demosaiced(with_crop({0, 0, 30, 300}, 1.005f), ramp(30, 300)).height, 300u);
  const auto tall = finish_demosaiced(with_crop({0, 0, 30, 300}, 2.0f), ramp(30, 300));
  EXPECT_EQ(tall.width, 30u);
  EXPECT_EQ(tall.height, 600u);
  EXPECT_EQ(aspect_height(0.25f, 2), 1u);
  EXPECT_EQ(aspect_height(1.5f, 3), 5u);  // 4.5 rounds away from zero
  EXPECT_EQ(aspect_height(std::numeric_limits<float>::quiet_NaN(), 7), 7u);
}

TEST(FinishDemosaiced, OpcodeListThreeBeforeTheCrop) {
  RawImage image = with_crop({1, 0, 2, 1});
  opcodes::MapPolynomial twice;
  twice.area = {0, 0, 4, 4, 0, 3, 1, 1};
  twice.coefficients = {0.0, 2.0};
  image.opcodes.list3.push_back(twice);
  const auto out = finish_demosaiced(image, ramp(4, 4));
  ASSERT_EQ(out.width, 2u);
  EXPECT_EQ(out.at(0, 0), (raster::Rgb{2, 0, 2}));
}

TEST(DevelopedSize, MatchesWhatDevelopmentMakes) {
  RawInfo info;
  info.active_area = {0, 0, 6024, 4024};
  struct Case {
    Rect crop;
    float aspect;
    std::pair<std::size_t, std::size_t> size;
  } cases[] = {
      {{12, 12, 6000, 4000}, 1.0f, {6000, 4000}},
      {{6030, 12, 6000, 4000}, 1.0f, {6024, 4024}},
      // Development honours a crop of one pixel, so the size must too.
      {{12, 12, 1, 4000}, 1.0f, {1, 4000}},
      {{12, 12, 0, 4000}, 1.0f, {6024, 4024}},
      {{0, 0, 3000, 2000}, 2.0f, {3000, 4000}},
      {{0, 0, 3000, 2000}, 1.009f, {3000, 2000}},
  };
  for (const Case& c : cases) {
    info.crop = c.crop;
    info.pixel_aspect = c.aspect;
    EXPECT_EQ(info.developed_size(), c.size) << c.crop.x << " " << c.crop.width;
    // The same size as finishing an image of the active area's size.
    RawImage image = with_crop(c.crop, c.aspect);
    const Rect crop = develop_crop(image, 6024, 4024);
    EXPECT_EQ(crop.width, c.size.first);
    EXPECT_EQ(aspect_height(c.aspect, crop.height), c.size.second);
  }
}

}  // namespace
}  // namespace osprane::raw
