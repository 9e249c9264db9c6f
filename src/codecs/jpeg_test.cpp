#include "codecs/jpeg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/jpeg_markers.h"
#include "codecs/testing/reference.h"
#include "ljpeg/ljpeg_encode.h"

namespace osprane::codecs::jpeg {
namespace {

TEST(JpegDecode, BadStarts) {
  // Under 6 bytes: an empty record, so decoding says there is no frame.
  const std::vector<std::uint8_t> tiny{0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(decode_with_fallback(tiny, {}, std::nullopt).error().message(), "malformed Jpeg data: no frame header");
  // A segment length of 1 before the scan.
  const std::vector<std::uint8_t> bad_len{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0};
  EXPECT_EQ(decode_with_fallback(bad_len, {}, std::nullopt).error().message(), "malformed Jpeg data: missing SOI");
}

class JpegFiles : public testing::SampleImages {
 protected:
  JpegFiles() : SampleImages("jpeg") {}
};

TEST_F(JpegFiles, TargetBoxDecodesAtReducedScale) {
  const auto bytes = file("mei_Olympus_PEN_E-P3.jpg");  // 1280 × 960
  DecodeOptions options;
  options.target = TargetSize{320, 240};
  const auto small = decode_with_fallback(bytes, options, std::nullopt);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->full_width, 1280u);
  EXPECT_EQ(small->width, 320u);
  EXPECT_EQ(small->height, 240u);
  // More than half the size in both directions: full-size decode, then fit.
  options.target = TargetSize{1000, 800};
  const auto big = decode_with_fallback(bytes, options, std::nullopt);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->width, 1000u);
}

TEST_F(JpegFiles, CmykComesOutWithTheCmykFlag) {
  const auto decoded = decode_with_fallback(file("pil_sample_cmyk.jpg"), {}, std::nullopt);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->cmyk);
  EXPECT_EQ(decoded->width, 100u);
}

TEST_F(JpegFiles, AssumedSpaceOnlyWithoutProfileOrExif) {
  // The Kodak file carries EXIF: the caller's space is not used.
  const auto with_exif = decode_with_fallback(file("mei_Kodak_DC210.jpg"), {}, NamedSpace::AdobeRgb);
  ASSERT_TRUE(with_exif) << with_exif.error();
  EXPECT_NE(with_exif->space.origin, SpaceOrigin::Declared);
  const auto bare = decode_with_fallback(file("ljt_testimgint.jpg"), {}, NamedSpace::AdobeRgb);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->space.named, NamedSpace::AdobeRgb);
  EXPECT_EQ(bare->space.origin, SpaceOrigin::Declared);
}

TEST_F(JpegFiles, HeaderReader) {
  const auto bytes = file("orientation/Landscape_6.jpg");
  const auto h = header(bytes);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->orientation, 6);
  // Cut inside the entropy-coded data: the header reader refuses it, the
  // decoder still decodes what is there.
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
  EXPECT_EQ(header(cut).error().message(),
            "malformed Jpeg data: truncated: the image data doesn't end with an end-of-image marker");
  EXPECT_TRUE(decode_with_fallback(cut, {}, std::nullopt));
  EXPECT_EQ(header(file("ljt_testimgari.jpg")).error().message(),
            "Jpeg decoding is not supported: arithmetic-coded or hierarchical JPEG");
  EXPECT_EQ(decode_with_fallback(file("ljt_monkey12.jpg"), {}, std::nullopt).error().message(),
            "Jpeg decoding is not supported: DCT JPEG above 8 bits");
}

TEST_F(JpegFiles, PixelBudget) {
  DecodeOptions options;
  options.max_pixels = 1000;
  EXPECT_EQ(decode_with_fallback(file("ljt_testimgint.jpg"), options, std::nullopt).error().message(),
            "image too large: 227\u00d7149");
}

TEST(JpegLossless, TwelveBitGreyWidensToSixteenBits) {
  const std::vector<std::uint16_t> samples{1, 4095, 2048, 0, 100, 7};
  const auto bytes = ljpeg::encode(samples, 3, 2, 1, 12, 1, 0);
  const auto decoded = decode_with_fallback(bytes, {}, std::nullopt);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->bits, 16);
  EXPECT_TRUE(decoded->gray);
  EXPECT_EQ(decoded->width, 3u);
  // 1 << 4 = 16 of 65535, through the sRGB curve's linear segment.
  EXPECT_NEAR(decoded->image.pixels[0][0], 16 / 65535.0f / 12.92f, 1e-7);
  const auto rgb = ljpeg::encode(std::vector<std::uint16_t>(2 * 2 * 3, 200), 2, 2, 3, 8, 1, 0);
  const auto colour = decode_with_fallback(rgb, {}, std::nullopt);
  ASSERT_TRUE(colour) << colour.error();
  EXPECT_EQ(colour->bits, 8);
  EXPECT_EQ(colour->to_srgb8().pixels[3], (std::array<std::uint8_t, 4>{200, 200, 200, 255}));
}

}  // namespace
}  // namespace osprane::codecs::jpeg
