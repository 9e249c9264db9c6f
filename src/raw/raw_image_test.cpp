#include "raw/raw_image.h"

#include <gtest/gtest.h>

#include <limits>

namespace osprane::raw {
namespace {

RawImage zero_mosaic(std::size_t width, std::size_t height, std::size_t samples) {
  RawImage image;
  image.data = U16Samples(samples);
  image.width = width;
  image.height = height;
  image.samples_per_pixel = 1;
  image.cfa = Cfa::bayer_static("RGGB");
  image.active_area = {0, 0, width, height};
  image.crop = image.active_area;
  return image;
}

std::string image_failure(const RawImage& image, bool check_length) {
  const auto result = image.check(check_length);
  return result ? std::string("ok") : result.error().message();
}

TEST(RawImageCheck, LengthTest) {
  EXPECT_EQ(image_failure(zero_mosaic(6000, 4000, 24'000'000), true), "ok");
  EXPECT_EQ(image_failure(zero_mosaic(6000, 4000, 23'999'999), true), "corrupt raw data: data length mismatch");
  EXPECT_EQ(image_failure(zero_mosaic(6000, 4000, 23'999'999), false), "ok");
  EXPECT_EQ(image_failure(zero_mosaic(6000, 4000, 0), false), "ok");
  // A product that overflows never matches.
  RawImage huge = zero_mosaic(1, 1, 0);
  huge.width = std::numeric_limits<std::size_t>::max();
  huge.height = 2;
  huge.active_area = {0, 0, 1, 1};
  EXPECT_EQ(image_failure(huge, true), "corrupt raw data: data length mismatch");
}

TEST(RawImageCheck, RulesInOrder) {
  struct Case {
    const char* name;
    void (*change)(RawImage&);
    const char* message;
  } cases[] = {
      {"zero width", [](RawImage& i) { i.width = 0; }, "corrupt raw data: bad dimensions"},
      {"zero height", [](RawImage& i) { i.height = 0; }, "corrupt raw data: bad dimensions"},
      {"no planes", [](RawImage& i) { i.samples_per_pixel = 0; }, "corrupt raw data: bad dimensions"},
      {"five planes", [](RawImage& i) { i.samples_per_pixel = 5; }, "corrupt raw data: bad dimensions"},
      {"two planes", [](RawImage& i) { i.samples_per_pixel = 2; }, "unsupported raw variant: 2 samples per pixel"},
      {"two planes before length",
       [](RawImage& i) {
         i.samples_per_pixel = 2;
         i.data = U16Samples(3);
       },
       "unsupported raw variant: 2 samples per pixel"},
      {"length before pattern",
       [](RawImage& i) {
         i.data = U16Samples(3);
         i.cfa = Cfa{{0, 1, 3, 2}, 2, 2};
       },
       "corrupt raw data: data length mismatch"},
      {"bad cell", [](RawImage& i) { i.cfa = Cfa{{0, 1, 3, 2}, 2, 2}; }, "unsupported raw variant: CFA pattern RG?B"},
      {"three cells", [](RawImage& i) { i.cfa = Cfa{{0, 1, 1}, 2, 2}; }, "unsupported raw variant: CFA pattern RGG"},
      {"pattern too wide", [](RawImage& i) { i.cfa = Cfa{std::vector<std::uint8_t>(17, 1), 17, 1}; },
       "unsupported raw variant: CFA pattern GGGGGGGGGGGGGGGGG"},
      {"pattern before area",
       [](RawImage& i) {
         i.cfa = Cfa{{0, 1, 3, 2}, 2, 2};
         i.active_area.width = 0;
       },
       "unsupported raw variant: CFA pattern RG?B"},
      {"area past right edge", [](RawImage& i) { i.active_area = {10, 0, 6000, 4000}; },
       "corrupt raw data: active area outside image"},
      {"area of width 0", [](RawImage& i) { i.active_area.width = 0; }, "corrupt raw data: active area outside image"},
      {"area of height 0", [](RawImage& i) { i.active_area.height = 0; }, "corrupt raw data: active area outside image"},
      {"area wraps",
       [](RawImage& i) { i.active_area = {std::numeric_limits<std::size_t>::max(), 0, 2, 4000}; },
       "corrupt raw data: active area outside image"},
      {"area past bottom", [](RawImage& i) { i.active_area = {0, 1, 6000, 4000}; },
       "corrupt raw data: active area outside image"},
      {"crop is not checked", [](RawImage& i) { i.crop = {9000, 9000, 5, 5}; }, "ok"},
      {"linear data without pattern",
       [](RawImage& i) {
         i.cfa.reset();
         i.samples_per_pixel = 3;
         i.data = F32Samples(6000 * 4000 * 3);
       },
       "ok"},
  };
  for (const Case& c : cases) {
    RawImage image = zero_mosaic(6000, 4000, 24'000'000);
    c.change(image);
    EXPECT_EQ(image_failure(image, true), c.message) << c.name;
  }
}

TEST(RawImage, WhiteLevelPerPlane) {
  RawImage image;
  EXPECT_EQ(image.white_level(0), 65535.0f);
  image.white = {1000, 2000};
  EXPECT_EQ(image.white_level(1), 2000.0f);
  EXPECT_EQ(image.white_level(2), 1000.0f);
}

TEST(Rect, ClippedIntoTheImage) {
  EXPECT_EQ((Rect{90, 10, 50, 50}.clipped(100, 100)), (Rect{90, 10, 10, 50}));
  EXPECT_EQ((Rect{120, 10, 50, 50}.clipped(100, 100)), (Rect{100, 10, 0, 50}));
  EXPECT_EQ((Rect{0, 0, 50, 50}.clipped(100, 100)), (Rect{0, 0, 50, 50}));
  EXPECT_EQ((Rect{5, 200, 50, 50}.clipped(100, 100)), (Rect{5, 100, 50, 0}));
}

TEST(RawData, KindsAndSizes) {
  RawData none;
  EXPECT_TRUE(none.is_u16());
  EXPECT_TRUE(none.empty());
  RawData floats = F32Samples(6);
  EXPECT_TRUE(floats.is_f32());
  EXPECT_EQ(floats.size(), 6u);
  EXPECT_EQ(floats.u16(), nullptr);
  ASSERT_NE(floats.f32(), nullptr);
  EXPECT_NE(floats, RawData(U16Samples(6)));
  ChunkPx chunk = U16Samples{1, 2, 3};
  EXPECT_EQ(chunk.size(), 3u);
  EXPECT_EQ((*chunk.u16())[2], 3);
}

}  // namespace
}  // namespace osprane::raw
