#include "codecs/encode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace osprane::codecs {
namespace {

std::string failure(const EncodeImage& image) {
  const auto r = image.validate();
  return r ? std::string() : r.error().message();
}

// The checks run in a fixed order and stop at the first failure, so the
// message names the first thing wrong.
TEST(EncodeImage, ValidateChecksInOrder) {
  const std::vector<std::uint8_t> u8(24);
  const std::vector<std::uint16_t> u16(24);
  const std::vector<float> f32(24);
  struct Case {
    EncodeSamples samples;
    std::uint32_t width, height;
    std::uint8_t channels;
    std::string message;  // empty: valid
  };
  const std::vector<Case> cases = {
      {{EncodeSamples::U8(u8)}, 2, 3, 4, ""},
      {{EncodeSamples::U8(u8)}, 2, 3, 3, ""},  // more samples than needed is fine
      {{EncodeSamples::U16(u16)}, 4, 3, 2, ""},
      {{EncodeSamples::F32(f32)}, 24, 1, 1, ""},
      {{EncodeSamples::U8(u8)}, 2, 3, 0, "encode error: unsupported channel count 0"},
      // Validation comes before any encoder's own sample-form check.
      {{EncodeSamples::U16(u16)}, 2, 3, 5, "encode error: unsupported channel count 5"},
      {{EncodeSamples::U8(u8)}, 0, 10, 3, "encode error: zero dimension"},
      {{EncodeSamples::U8(u8)}, 10, 0, 3, "encode error: zero dimension"},
      // A bad channel count is reported before a zero size.
      {{EncodeSamples::U8(u8)}, 0, 0, 9, "encode error: unsupported channel count 9"},
      {{EncodeSamples::U8(u8)}, 3, 3, 3, "encode error: sample buffer too short: 24 < 27"},
      {{EncodeSamples::F32(std::span<const float>(f32).first(5))}, 2, 1, 3,
       "encode error: sample buffer too short: 5 < 6"},
  };
  for (const auto& c : cases) {
    const EncodeImage image{c.samples, c.width, c.height, c.channels};
    EXPECT_EQ(failure(image), c.message) << c.width << "x" << c.height << "x" << int(c.channels);
  }
}

// The required count is computed in 64 bits: a 32-bit product would wrap to
// a small number and let a short buffer pass.
TEST(EncodeImage, RequiredCountDoesNotWrap) {
  const std::vector<std::uint8_t> u8(16);
  const EncodeImage image{{EncodeSamples::U8(u8)}, 65536, 65536, 4};
  EXPECT_EQ(failure(image), "encode error: sample buffer too short: 16 < 17179869184");
}

TEST(EncodeImage, Rgba8BorrowsThePixels) {
  auto image = raster::from_fn(3, 2, [](std::size_t x, std::size_t y) {
    return raster::Rgba8{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255};
  });
  const EncodeImage e = EncodeImage::rgba8(image);
  EXPECT_EQ(e.width, 3u);
  EXPECT_EQ(e.height, 2u);
  EXPECT_EQ(e.channels, 4);
  ASSERT_TRUE(e.samples.is_u8());
  const auto bytes = e.samples.u8();
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.data(), reinterpret_cast<const std::uint8_t*>(image.pixels.data()));
  EXPECT_EQ(bytes[4 * 4 + 0], 1);  // pixel (1, 1): R
  EXPECT_EQ(bytes[4 * 4 + 1], 1);  // G
  EXPECT_EQ(bytes[4 * 4 + 2], 7);
  EXPECT_TRUE(e.validate());
}

TEST(EncodeMetadata, DensityCountsOnlyWhenNonzero) {
  EXPECT_EQ(EncodeMetadata{}.density(), std::nullopt);
  EXPECT_EQ(EncodeMetadata{.dpi = 0}.density(), std::nullopt);
  EXPECT_EQ(EncodeMetadata{.dpi = 300}.density(), 300);
}

}  // namespace
}  // namespace osprane::codecs
