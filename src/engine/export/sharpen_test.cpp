#include "engine/export/sharpen.h"

#include <gtest/gtest.h>

namespace osprane::engine::exporting {
namespace {

raster::Image<raster::Rgba8> sharp_image(std::size_t w, std::size_t h, raster::Rgba8 fill) {
  raster::Image<raster::Rgba8> image;
  image.width = w;
  image.height = h;
  image.pixels = raster::PixelList<raster::Rgba8>(w * h, fill);
  return image;
}

TEST(ExportSharpen, StrengthByMediumAndAmount) {
  struct Case {
    SharpenFor medium;
    SharpenAmount amount;
    std::size_t radius;
    float strength;
  };
  const Case cases[] = {
      {SharpenFor::Screen, SharpenAmount::Low, 1, 0.35f * 0.6f},
      {SharpenFor::Screen, SharpenAmount::High, 1, 0.35f * 1.5f},
      {SharpenFor::Matte, SharpenAmount::Standard, 2, 0.6f},
      {SharpenFor::Glossy, SharpenAmount::High, 1, 0.5f * 1.5f},
  };
  for (const auto& c : cases) {
    auto s = sharpen_strength(c.medium, c.amount);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->radius, c.radius);
    EXPECT_FLOAT_EQ(s->amount, c.strength);
  }
  EXPECT_FALSE(sharpen_strength(SharpenFor::None, SharpenAmount::High).has_value());
}

TEST(ExportSharpen, LeavesAloneWhatItShould) {
  auto image = sharp_image(5, 5, {10, 200, 90, 7});
  image.pixels[12] = {255, 0, 255, 7};
  const auto before = image.pixels;
  output_sharpen(image, SharpenFor::None, SharpenAmount::High);
  EXPECT_EQ(image.pixels, before);
  auto narrow = sharp_image(2, 9, {10, 20, 30, 40});
  narrow.pixels[3] = {250, 0, 0, 40};
  const auto narrow_before = narrow.pixels;
  output_sharpen(narrow, SharpenFor::Matte, SharpenAmount::High);
  EXPECT_EQ(narrow.pixels, narrow_before);
  // A flat picture stays flat, edges included.
  auto flat = sharp_image(7, 6, {128, 128, 128, 255});
  const auto flat_before = flat.pixels;
  output_sharpen(flat, SharpenFor::Matte, SharpenAmount::High);
  EXPECT_EQ(flat.pixels, flat_before);
}

TEST(ExportSharpen, WhiteLineClampsAndAlphaStays) {
  auto image = sharp_image(9, 9, {0, 0, 0, 77});
  for (std::size_t y = 0; y < 9; ++y) image.pixels[y * 9 + 4] = {255, 255, 255, 77};
  output_sharpen(image, SharpenFor::Screen, SharpenAmount::Standard);
  for (std::size_t y = 0; y < 9; ++y) {
    EXPECT_EQ(image.pixels[y * 9 + 4], (raster::Rgba8{255, 255, 255, 77}));
    EXPECT_EQ(image.pixels[y * 9 + 3], (raster::Rgba8{0, 0, 0, 77}));
    EXPECT_EQ(image.pixels[y * 9 + 5], (raster::Rgba8{0, 0, 0, 77}));
  }
  // Away from the line nothing moves.
  EXPECT_EQ(image.pixels[0], (raster::Rgba8{0, 0, 0, 77}));
}

TEST(ExportSharpen, DeepSamples) {
  pipeline::output::DeepImage deep;
  deep.width = 5;
  deep.height = 5;
  pipeline::output::DeepImage::F32 f(5 * 5 * 3, 0.0f);
  for (std::size_t y = 0; y < 5; ++y)
    for (int c = 0; c < 3; ++c) f[(y * 5 + 2) * 3 + c] = 4.0f;  // an HDR highlight line
  deep.samples = f;
  output_sharpen_deep(deep, SharpenFor::Glossy, SharpenAmount::Standard);
  const auto& out = std::get<pipeline::output::DeepImage::F32>(deep.samples);
  EXPECT_GT(out[(2 * 5 + 2) * 3], 4.0f);       // highlights above 1 stay above
  EXPECT_EQ(out[(2 * 5 + 1) * 3], 0.0f);       // negatives become 0
  deep.samples = pipeline::output::DeepImage::U16(5 * 5 * 3, 65535);
  output_sharpen_deep(deep, SharpenFor::Matte, SharpenAmount::High);
  for (auto v : std::get<pipeline::output::DeepImage::U16>(deep.samples)) EXPECT_EQ(v, 65535);
}

}  // namespace
}  // namespace osprane::engine::exporting
