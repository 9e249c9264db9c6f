#include "pipeline/visualize.h"

#include <gtest/gtest.h>

namespace osprane::pipeline::visualize {
namespace {

using raster::Image;
using raster::Rgba8;

Image<Rgba8> solid(std::size_t w, std::size_t h, Rgba8 c) {
  return raster::from_fn(w, h, [&](std::size_t, std::size_t) { return c; });
}

TEST(VisualizeMask, ViewsClampTheMaskAndRoundHalvesAway) {
  struct Case {
    MaskView view;
    float m;
    Rgba8 expected;
  };
  const Rgba8 px{100, 150, 200, 7};
  const Case cases[] = {
      {MaskView::WhiteOnBlack, 0.5f, {128, 128, 128, 255}},  // 127.5 rounds up
      {MaskView::WhiteOnBlack, 1.5f, {255, 255, 255, 255}},
      {MaskView::WhiteOnBlack, -0.2f, {0, 0, 0, 255}},
      {MaskView::ImageOnBlack, 0.5f, {50, 75, 100, 255}},
      {MaskView::ImageOnWhite, 0.5f, {178, 203, 228, 255}},  // 177.5 → 178
      {MaskView::Color, 1.0f, {255, 0, 0, 255}},
      {MaskView::Color, 0.0f, {100, 150, 200, 255}},
      {MaskView::ColorOnBw, 0.0f, {143, 143, 143, 255}},  // Rec.709 luma 142.9
  };
  for (const Case& c : cases) {
    Image<Rgba8> pic = solid(2, 1, px);
    const Alpha mask = raster::from_fn(2, 1, [&](std::size_t, std::size_t) { return c.m; });
    mask_view(pic, mask, {255, 0, 0}, 250, c.view);
    EXPECT_EQ(pic.pixels[0], c.expected) << static_cast<int>(c.view) << " " << c.m;
  }
}

TEST(VisualizeHdr, BandsByWholeStops) {
  struct Case {
    float value;
    int band;  // -1: grey
  };
  const std::array<std::array<int, 3>, 4> colours = {{{255, 214, 92}, {255, 150, 40}, {235, 64, 52}, {214, 60, 210}}};
  const Case cases[] = {{1.0f, -1}, {0.5f, -1}, {1.5f, 0}, {2.0f, 1}, {4.0f, 2}, {100.0f, 3}};
  for (const Case& c : cases) {
    Image<Rgba8> pic = solid(1, 1, {0, 0, 0, 9});
    const std::vector<float> hdr{c.value, c.value, c.value};
    hdr_range(pic, hdr, {0.2126f, 0.7152f, 0.0722f});
    if (c.band < 0) {
      EXPECT_EQ(pic.pixels[0], (Rgba8{0, 0, 0, 9}));
    } else {
      const auto& col = colours[static_cast<std::size_t>(c.band)];
      for (int k = 0; k < 3; ++k) EXPECT_EQ(pic.pixels[0][k], std::lround(0.75 * col[k])) << c.value;
      EXPECT_EQ(pic.pixels[0][3], 9);
    }
  }
}

TEST(VisualizeSpots, SensitivityHundredMarksSmallDifferences) {
  Image<Rgba8> pic = solid(20, 20, {100, 100, 100, 255});
  pic.at(10, 10) = {110, 110, 110, 255};  // about 0.04 above its surroundings
  Image<Rgba8> low = pic;
  spots(pic, 100, 100.0);
  EXPECT_EQ(pic.at(10, 10), (Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(pic.at(0, 0), (Rgba8{0, 0, 0, 255}));
  spots(low, 0, 100.0);
  EXPECT_EQ(low.at(10, 10), (Rgba8{0, 0, 0, 255}));
  Image<Rgba8> empty;
  spots(empty, 50, 10.0);
  EXPECT_EQ(empty.width, 0u);
}

}  // namespace
}  // namespace osprane::pipeline::visualize
