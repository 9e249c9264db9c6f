#include "pipeline/analysis/dust.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/testing/shared_data.h"
#include "json/codec.h"
#include "pipeline/analysis/dust_json.h"
#include "pipeline/testing/images.h"

namespace osprane::pipeline::dust {
namespace {

using raster::Image;
using raster::Rgba8;

Image<Rgba8> flat(std::size_t w, std::size_t h, std::uint8_t grey) {
  return raster::from_fn(w, h, [grey](std::size_t, std::size_t) { return Rgba8{grey, grey, grey, 255}; });
}

// Paints the pixels whose centres satisfy `inside` with a grey code.
template <class F>
void paint(Image<Rgba8>& img, std::uint8_t grey, F&& inside) {
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x)
      if (inside(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5)) img.at(x, y) = {grey, grey, grey, 255};
}

void disc(Image<Rgba8>& img, double cx, double cy, double r, std::uint8_t grey) {
  paint(img, grey, [&](double x, double y) { return std::hypot(x - cx, y - cy) <= r; });
}

TEST(Dust, UniformDiscOnAFlatSurrounding) {
  // M = 1000; radius 0.005 M; L 0.05 below 0.5.
  Image<Rgba8> img = flat(1000, 800, 128);
  disc(img, 300.5, 400.5, 5.0, 115);
  const auto found = detect(img, 50.0f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].x, 300.5 / 1000.0, 0.5 / 1000.0);
  EXPECT_NEAR(found[0].y, 400.5 / 800.0, 0.5 / 800.0);
  EXPECT_NEAR(found[0].size, 0.008, 0.001);
  EXPECT_NEAR(found[0].strength, 13.0f / 255.0f, 0.01f);
  // The JSON reply: x, y and size.
  const std::string text = json::to_text(found[0]);
  EXPECT_EQ(text.find("{\"x\":"), 0u);
  EXPECT_NE(text.find("\"size\":"), std::string::npos);
  EXPECT_EQ(text.find("strength"), std::string::npos);

  // Too dark a disc is never dust.
  Image<Rgba8> dark = flat(1000, 800, 40);
  disc(dark, 300.5, 400.5, 5.0, 20);
  EXPECT_TRUE(detect(dark, 100.0f).empty());
}

TEST(Dust, SizeAndSensitivityEdges) {
  Image<Rgba8> narrow = flat(31, 200, 128);
  disc(narrow, 15.5, 100.5, 2.0, 100);
  EXPECT_TRUE(detect(narrow, 100.0f).empty());
  Image<Rgba8> enough = flat(32, 200, 128);
  disc(enough, 15.5, 100.5, 2.0, 100);
  EXPECT_EQ(detect(enough, 100.0f).size(), 1u);

  // A faint disc (L 0.012 below): found only at high sensitivity (T from
  // 0.03 down to 0.008); values beyond 0..100 act as the ends.
  Image<Rgba8> faint = flat(1000, 800, 128);
  disc(faint, 500.5, 400.5, 6.0, 125);
  EXPECT_TRUE(detect(faint, 0.0f).empty());
  EXPECT_TRUE(detect(faint, -50.0f).empty());
  EXPECT_EQ(detect(faint, 100.0f).size(), 1u);
  EXPECT_EQ(detect(faint, 400.0f), detect(faint, 100.0f));
}

TEST(Dust, ShapesThatAreNotDust) {
  Image<Rgba8> img = flat(1000, 800, 128);
  // An elongated streak (aspect 3), a ring filling little of its box, and
  // a disc wider than 0.02 M.
  paint(img, 100, [](double x, double y) { return x > 100 && x < 130 && y > 100 && y < 110; });
  paint(img, 100, [](double x, double y) {
    const double d = std::hypot(x - 500, y - 200);
    return d > 10 && d < 12;
  });
  disc(img, 700.5, 600.5, 26.0, 100);
  EXPECT_TRUE(detect(img, 100.0f).empty());
}

TEST(Dust, AtMostSixtyStrongestFirst) {
  Image<Rgba8> img = flat(1600, 1200, 150);
  // 70 discs, darker ones later, so the strongest are the last ones.
  for (int i = 0; i < 70; ++i) {
    const double cx = 60.0 + 150.0 * (i % 10), cy = 60.0 + 160.0 * (i / 10);
    disc(img, cx, cy, 5.0, static_cast<std::uint8_t>(140 - i));
  }
  const auto found = detect(img, 50.0f);
  ASSERT_EQ(found.size(), kMaxSpots);
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].strength, found[i].strength);
  // The ten faintest are the ones left out.
  EXPECT_NEAR(found.back().strength, (150.0f - (140 - 10)) / 255.0f, 0.01f);
}

// Soft dark discs on the smooth blue part of a real sky photo are found,
// and nothing else is found in that part.
TEST(Dust, FindsSoftDustOnARealSky) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("convert");
  const auto sky = testing::load_with_convert(data / "images/jpeg/oiio_ultrahdr_sky.jpg", "-resize 50%");
  ASSERT_TRUE(sky.has_value());
  ASSERT_EQ(sky->width, 2040u);
  Image<Rgba8> img = raster::from_fn(sky->width, sky->height, [&](std::size_t x, std::size_t y) {
    const auto& p = sky->at(x, y);
    const auto code = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0l, 255l)); };
    return Rgba8{code(p[0]), code(p[1]), code(p[2]), 255};
  });
  // The clear sky in the top right corner.
  const auto in_clear_sky = [](const DustSpot& f) { return f.x * 2040.0 > 1500.0 && f.y * 1536.0 < 350.0; };
  for (const DustSpot& f : detect(img, 50.0f)) EXPECT_FALSE(in_clear_sky(f)) << f.x << "," << f.y;
  // Centres and radii (0.004 to 0.008 of the longer side); dust darkens
  // softly, a quarter at the centre fading out at the rim.
  const double spots[][3] = {{1600, 80, 10}, {1750, 260, 8}, {1900, 120, 16}, {1980, 300, 12}};
  for (const auto& s : spots) {
    for (std::size_t y = 0; y < img.height; ++y)
      for (std::size_t x = 0; x < img.width; ++x) {
        const double d = std::hypot(static_cast<double>(x) + 0.5 - s[0], static_cast<double>(y) + 0.5 - s[1]) / s[2];
        if (d >= 1.0) continue;
        const double k = 1.0 - 0.25 * (1.0 - d * d);
        for (int c = 0; c < 3; ++c) img.at(x, y)[c] = static_cast<std::uint8_t>(std::lround(img.at(x, y)[c] * k));
      }
  }
  const auto found = detect(img, 50.0f);
  std::size_t in_sky = 0;
  for (const DustSpot& f : found) in_sky += in_clear_sky(f) ? 1 : 0;
  EXPECT_EQ(in_sky, std::size(spots));
  for (const auto& s : spots) {
    const bool hit = std::any_of(found.begin(), found.end(), [&](const DustSpot& f) {
      return std::hypot(f.x * 2040.0 - s[0], f.y * 1536.0 - s[1]) < 2.0 && std::fabs(f.size * 2040.0 - s[2]) < 0.5 * s[2];
    });
    EXPECT_TRUE(hit) << s[0] << "," << s[1];
  }
}

}  // namespace
}  // namespace osprane::pipeline::dust
