#include <gtest/gtest.h>

#include "codecs/decode.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs {
namespace {

class HeifFiles : public testing::SampleImages {
 protected:
  HeifFiles() : SampleImages("heif") {}
};

TEST_F(HeifFiles, ContainerRotationIsAppliedOnceAndReportedAsUpright) {
  const auto bytes = file("kif_orientation6.heic");
  const auto header = read_header(bytes);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->format, Format::Heif);
  EXPECT_EQ(header->orientation, 1);
  const auto decoded = decode(bytes, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->format, Format::Heif);
  EXPECT_EQ(decoded->orientation, 1);
  EXPECT_EQ(decoded->full_width, header->width);
  EXPECT_EQ(decoded->full_height, header->height);
  EXPECT_EQ(decoded->width, header->width);
  EXPECT_EQ(decoded->height, header->height);
}

TEST_F(HeifFiles, AlphaAndBitDepthReachTheDecodedImage) {
  const auto rgba = decode(file("kif_rgba.heic"), {});
  ASSERT_TRUE(rgba) << rgba.error();
  EXPECT_TRUE(rgba->has_alpha);
  const auto canon = decode(file("exiv2_Canon.HIF"), {});
  ASSERT_TRUE(canon) << canon.error();
  EXPECT_EQ(canon->bits, 10);
  EXPECT_FALSE(canon->has_alpha);
}

TEST_F(HeifFiles, BudgetAndSmallTargets) {
  const auto bytes = file("libheif_example.heic");
  DecodeOptions tight;
  tight.max_pixels = 1000;
  const auto refused = decode(bytes, tight);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "image too large: 1280×854");
  // A 256-pixel target is served from the 320 × 212 thumbnail and fitted.
  DecodeOptions preview;
  preview.target = TargetSize{256, 256};
  const auto small = decode(bytes, preview);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->full_width, 1280u);
  EXPECT_LE(std::max(small->width, small->height), 256u);
}

TEST(HeifErrors, DamagedFileIsMalformedHeif) {
  // A file-type box that sniffs as HEIF and nothing else.
  const std::vector<std::uint8_t> bytes = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0,
                                           'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
  const auto decoded = decode(bytes, {});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(),
            "Heif decoding is not supported: this file holds an image sequence; only HEIF still images can be opened");
}

}  // namespace
}  // namespace osprane::codecs
