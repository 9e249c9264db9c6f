#include "engine/camera_preview/framing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace osprane::engine::camera_preview {
namespace {

Image textured(std::size_t w, std::size_t h) {
  Image out{raster::PixelList<raster::Rgb>(w * h), w, h};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const float v = 0.2f + 0.15f * std::sin(0.7f * static_cast<float>(x)) * std::cos(0.45f * static_cast<float>(y)) +
                      0.1f * static_cast<float>((x * 7 + y * 13) % 5) / 5.0f;
      out.pixels[y * w + x] = {v, v * 0.9f, v * 0.8f};
    }
  return out;
}

TEST(Alignment, SelfIsOneAndTinyImagesCannotBeCompared) {
  const Image t = textured(16, 16);
  EXPECT_NEAR(alignment(t, t), 1.0, 1e-9);
  EXPECT_EQ(alignment(textured(2, 2), textured(2, 2)), -1.0);
  EXPECT_EQ(alignment(textured(16, 16), textured(16, 15)), -1.0);
}

TEST(LensGeometry, RefusesWarpRectilinear2AndCentresOutsideTheImage) {
  using namespace raw::opcodes;
  WarpRectilinear warp;
  warp.planes.push_back({1.0, 0.02, 0.0, 0.0, 0.0, 0.0});
  const std::vector<Opcode> plain{warp};
  const auto g = lens_geometry(plain);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->radial[1], 0.02);
  WarpRectilinear off = warp;
  off.center_x = 1.2;
  EXPECT_FALSE(lens_geometry(std::vector<Opcode>{off}));
  WarpRectilinear2 second;
  second.planes.push_back({});
  EXPECT_FALSE(lens_geometry(std::vector<Opcode>{second, warp}));
}

TEST(WithoutClipped, OnlyWhenSomethingClipped) {
  const Image t = textured(8, 8);
  EXPECT_FALSE(without_clipped(t, std::vector<std::uint8_t>(64, 0)));
  EXPECT_FALSE(without_clipped(t, {}));
  std::vector<std::uint8_t> one(64, 0);
  one[5] = 1;
  const auto blanked = without_clipped(t, one);
  ASSERT_TRUE(blanked);
  EXPECT_TRUE(std::isnan(blanked->pixels[5][0]));
  EXPECT_EQ(blanked->pixels[6], t.pixels[6]);
}

TEST(Cr3Framing, AMatchingPreviewKeepsTheIdentity) {
  const Image t = textured(192, 128);
  EXPECT_EQ(estimate_cr3_framing(t, t), Cr3Framing{});
  const Image same = align_cr3_framing(t, Cr3Framing{});
  EXPECT_EQ(same.pixels[100], t.pixels[100]);
}

TEST(Cr3Framing, AMagnifiedPreviewIsFoundAndUndone) {
  Image t{raster::PixelList<raster::Rgb>(96 * 64), 96, 64};
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 96; ++x) {
      const float v = 0.25f + 0.2f * std::sin(0.31f * static_cast<float>(x) + 0.8f * std::sin(0.17f * static_cast<float>(y))) *
                                  std::cos(0.23f * static_cast<float>(y));
      t.pixels[y * 96 + x] = {v, v, v};
    }
  const Cr3Framing camera{1.05f, {0.0f, 0.0f}};
  const Image preview = align_cr3_framing(t, camera);
  const Cr3Framing found = estimate_cr3_framing(t, preview);
  EXPECT_NEAR(found.scale, camera.scale, 0.011);
  EXPECT_NEAR(found.offset[0], 0.0f, 1.0f / 96);
  EXPECT_NEAR(found.offset[1], 0.0f, 1.0f / 64);
}

}  // namespace
}  // namespace osprane::engine::camera_preview
