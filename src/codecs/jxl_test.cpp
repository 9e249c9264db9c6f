#include "codecs/jxl.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::jxl {
namespace {

class JxlFiles : public testing::SampleImages {
 protected:
  JxlFiles() : SampleImages("jxl") {}
};

TEST_F(JxlFiles, LinearRec2020WithoutProfile) {
  const auto d = decode(file("kif_rgb_lossless_noprof.jxl"), {});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->space.named, NamedSpace::Rec2020);
  EXPECT_EQ(d->space.trc->at(0), Trc::linear());
  // Delivered in linear Rec.2020, but the file itself declares sRGB.
  EXPECT_EQ(d->declared_space, NamedSpace::Srgb);
  EXPECT_FALSE(d->float_samples);
  EXPECT_EQ(d->bits, 8);
  const auto grey = decode(file("kif_testcard_gray16.jxl"), {});
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_TRUE(grey->gray);
  EXPECT_EQ(grey->bits, 16);
}

TEST_F(JxlFiles, OrientationIsApplied) {
  const auto d = decode(file("kif_orientation6.jxl"), {});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->orientation, 1);
  // Stored 160 × 480 and turned a quarter, as the reference rendering shows.
  EXPECT_EQ(d->width, 480u);
  EXPECT_EQ(d->height, 160u);
  const auto upright = codecs::decode(file("kif_orientation1.png"), {});
  ASSERT_TRUE(upright) << upright.error();
  EXPECT_EQ(d->width, upright->width);
}

TEST_F(JxlFiles, ExifBoxStartsWithTheTiffHeader) {
  const auto d = decode(file("kif_compressed_exif.jxl"), {});
  ASSERT_TRUE(d) << d.error();
  ASSERT_TRUE(d->exif);
  ASSERT_GE(d->exif->size(), 4u);
  const std::string head(d->exif->begin(), d->exif->begin() + 2);
  EXPECT_TRUE(head == "II" || head == "MM") << head;
}

// Probing reads the basic information only: a file cut right after it
// still reports its size, while decoding it fails.
TEST_F(JxlFiles, HeaderNeedsNoPixels) {
  auto bytes = file("kif_rgb_lossless_noprof.jxl");
  for (const auto& name : {"kif_rgb_lossless_noprof.jxl", "kif_orientation6.jxl", "kif_chicken16.jxl"}) {
    SCOPED_TRACE(name);
    const auto b = file(name);
    const auto h = read_header(b);
    const auto d = decode(b, {});
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(h->width, d->full_width);
    EXPECT_EQ(h->height, d->full_height);
    EXPECT_EQ(h->orientation, 1);
  }
  bytes.resize(600);
  const auto h = header(bytes);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->width, 1000u);
  const auto d = decode(bytes, {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "malformed Jxl data: truncated: the data ends before the image is complete");
  DecodeOptions small;
  small.max_pixels = 1000;
  EXPECT_EQ(jxl::decode(file("kif_rgb.jxl"), small).error().message(), "image too large: 1000\u00d71000");
}

}  // namespace
}  // namespace osprane::codecs::jxl
