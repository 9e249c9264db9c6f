#include "codecs/jpeg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/jpeg_markers.h"
#include "codecs/testing/byte_writer.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::jpeg {
namespace {

using testing::ByteWriter;

// A segment: marker, big-endian length, payload.
void segment(ByteWriter& w, std::uint8_t marker, const std::vector<std::uint8_t>& payload) {
  w.raw({0xFF, marker}).be(payload.size() + 2, 2).raw(payload);
}
std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<std::uint8_t> icc_chunk(std::uint8_t seq, std::string_view data) {
  auto p = text_bytes(std::string_view("ICC_PROFILE\0", 12));
  p.push_back(seq);
  p.push_back(2);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}
const std::vector<std::uint8_t> SOF0_3x2_RGB{8, 0, 2, 0, 3, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};

TEST(JpegMarkers, CollectsSegmentsUpToTheFirstScan) {
  ByteWriter w;
  w.raw({0xFF, 0xD8});
  segment(w, 0xE1, text_bytes(std::string_view("Exif\0\0MM first", 14)));
  segment(w, 0xE1, text_bytes(std::string_view("Exif\0\0II second", 15)));
  segment(w, 0xE2, icc_chunk(2, "world"));
  segment(w, 0xE2, icc_chunk(1, "hello "));
  auto xmp = text_bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0<x/>\0\0", 35));
  segment(w, 0xE1, xmp);
  segment(w, 0xEE, text_bytes(std::string_view("Adobe\0\0\0\0\0\0\x02", 12)));
  segment(w, 0xC0, SOF0_3x2_RGB);
  segment(w, 0xDA, {1, 1, 0, 0, 63, 0});
  w.raw({0x12, 0x34});
  segment(w, 0xE1, text_bytes(std::string_view("Exif\0\0late", 10)));
  const auto m = parse_markers(w.bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->exif, (Bytes{'M', 'M', ' ', 'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(m->exif_offset, 12u);
  EXPECT_EQ(m->icc, text_bytes("hello world"));
  EXPECT_EQ(m->xmp, "<x/>");
  EXPECT_EQ(m->adobe_transform, 2);
  EXPECT_EQ(m->width, 3u);
  EXPECT_EQ(m->height, 2u);
  EXPECT_EQ(m->components, 3);
  EXPECT_EQ(m->frame_marker, 0xC0);
  EXPECT_EQ(m->scan_components, 1);
}

TEST(JpegMarkers, BadStarts) {
  EXPECT_FALSE(parse_markers(std::vector<std::uint8_t>{0xFF}));
  EXPECT_FALSE(parse_markers(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  // Under 6 bytes: an empty record, so decoding says there is no frame.
  const std::vector<std::uint8_t> tiny{0xFF, 0xD8, 0xFF, 0xD9};
  ASSERT_TRUE(parse_markers(tiny));
  EXPECT_EQ(decode_with_fallback(tiny, {}, std::nullopt).error().message(), "malformed Jpeg data: no frame header");
  // A segment length of 1 before the scan.
  const std::vector<std::uint8_t> bad_len{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0};
  EXPECT_FALSE(parse_markers(bad_len));
  EXPECT_EQ(decode_with_fallback(bad_len, {}, std::nullopt).error().message(), "malformed Jpeg data: missing SOI");
}

class JpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = osprane::testing::shared_data_dir();
    if (!d) GTEST_SKIP() << "shared sample files (../shared/data) are absent";
    dir = *d / "images" / "jpeg";
  }
  std::vector<std::uint8_t> file(const std::string& name) { return testing::read_file(dir / name); }
  std::filesystem::path dir;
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

}  // namespace
}  // namespace osprane::codecs::jpeg
