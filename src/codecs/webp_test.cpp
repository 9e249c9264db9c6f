#include "codecs/webp.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/testing/byte_writer.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::webp {
namespace {

using testing::ByteWriter;

class WebpFiles : public testing::SampleImages {
 protected:
  WebpFiles() : SampleImages("webp") {}
};

TEST_F(WebpFiles, AlphaAnimationAndOrientation) {
  const auto alpha = decode(file("mei_Alpha_Lossless_1.webp"), {});
  ASSERT_TRUE(alpha) << alpha.error();
  EXPECT_TRUE(alpha->has_alpha);
  const auto anim = decode(file("mei_Animation_Lossy.webp"), {});
  ASSERT_TRUE(anim) << anim.error();
  const auto h = header(file("pil_hopper_orientation_6.webp"));
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->orientation, 6);
  const auto extended = header(file("mei_webpvp8x.webp"));
  ASSERT_TRUE(extended) << extended.error();
  const auto decoded = decode(file("mei_webpvp8x.webp"), {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(extended->width, decoded->full_width);
}

// The image chunk's size runs past the end: the header reader says so, the
// decoder gives libwebp's own reason.
TEST_F(WebpFiles, TruncatedImageChunk) {
  auto bytes = file("pil_hopper_orientation_6.webp");
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(header(bytes).error().message(), "malformed WebP data: truncated image data");
  const auto d = decode(bytes, {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind(), Error::Kind::Malformed);
}

TEST(WebpHeader, NoImageChunk) {
  ByteWriter w;
  w.text("RIFF").le(4 + 18 + 9 + 1, 4).text("WEBP");
  w.text("VP8X").le(10, 4).fill(0, 10);
  w.text("ICCP").le(1, 4).raw({7, 0});  // odd size: one padding byte
  EXPECT_EQ(header(w.bytes).error().message(), "malformed WebP data: no image data");
}

}  // namespace
}  // namespace osprane::codecs::webp
