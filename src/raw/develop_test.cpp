#include "raw/develop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "raw/normalize.h"
#include "raw/testing/images.h"

namespace osprane::raw {
namespace {

using raster::Rgb;

// The colour every pixel of the scene has, in normalised units.
constexpr Rgb kScene = {0.2f, 0.5f, 0.7f};
constexpr float kBlack = 1024.0f;
constexpr float kWhite = 15000.0f;

// A 30 x 26 mosaic of the flat scene under `pattern` with black 1024 and
// white 15000, whose active area starts one column and one row in (so the
// pattern must be re-phased) and whose default crop cuts a further border.
// The margin outside the active area holds saturated values: a
// development that reads them or mis-phases the pattern shows it.
RawImage flat_scene(const Cfa& pattern) {
  constexpr std::size_t kActiveX = 1, kActiveY = 1, kActiveW = 27, kActiveH = 24;
  RawImage image = testing::mosaic(30, 26, [&](std::size_t x, std::size_t y) {
    const bool inside = x >= kActiveX && x < kActiveX + kActiveW && y >= kActiveY && y < kActiveY + kActiveH;
    if (!inside) return std::uint16_t{65535};
    const float v = kScene[pattern.color_at(x, y)];
    return static_cast<std::uint16_t>(kBlack + v * (kWhite - kBlack) + 0.5f);
  });
  image.cfa = pattern;
  image.black = BlackLevel::uniform(kBlack);
  image.white = {kWhite};
  image.active_area = {kActiveX, kActiveY, kActiveW, kActiveH};
  image.crop = {2, 3, 20, 17};
  return image;
}

TEST(Develop, FlatSceneKeepsItsColourThroughEveryMethodAndPattern) {
  const Cfa patterns[] = {Cfa::bayer_static("RGGB"), Cfa::bayer_static("GBRG"), Cfa::xtrans()};
  for (const Cfa& pattern : patterns) {
    const RawImage image = flat_scene(pattern);
    for (const std::uint8_t quality : {0, 1, 2, 3}) {
      SCOPED_TRACE(pattern.name() + " at quality " + std::to_string(quality));
      const auto out = develop(image, quality);
      ASSERT_TRUE(out.has_value());
      ASSERT_EQ(out->width, 20u);
      ASSERT_EQ(out->height, 17u);
      for (const Rgb& p : out->pixels)
        for (std::size_t c = 0; c < 3; ++c) ASSERT_NEAR(p[c], kScene[c], 1e-4f) << "channel " << c;
    }
  }
}

TEST(Develop, UndoesNonSquarePixelsAfterTheCrop) {
  RawImage image = flat_scene(Cfa::bayer_static("BGGR"));
  image.pixel_aspect = 1.5f;
  const auto out = develop(image, 2);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->width, 20u);
  EXPECT_EQ(out->height, 26u);  // 17 x 1.5 rounded half away from zero
}

TEST(Develop, ReturnsTheNormalisersError) {
  const RawImage good = flat_scene(Cfa::bayer_static("RGGB"));
  RawImage two_planes = good;
  two_planes.samples_per_pixel = 2;
  RawImage short_data = good;
  short_data.height += 1;
  RawImage outside = good;
  outside.active_area = {10, 10, 40, 40};
  for (const RawImage* bad : {&two_planes, &short_data, &outside}) {
    const auto expected = normalized(*bad);
    ASSERT_FALSE(expected.has_value());
    const auto out = develop(*bad, 2);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), expected.error());
  }
}

}  // namespace
}  // namespace osprane::raw
