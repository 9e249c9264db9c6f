#include "codecs/png_codec.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/testing/png_bytes.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::png_codec {
namespace {

using testing::ByteWriter;
using testing::PngBuilder;

std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// An EXIF block holding only Orientation (SHORT) = value.
std::vector<std::uint8_t> exif_orientation(std::uint16_t value) {
  return ByteWriter().text("MM").be(42, 2).be(8, 4).be(1, 2).be(274, 2).be(3, 2).be(1, 4).be(value, 2).be(0, 2).be(0, 4).bytes;
}

// A 2 × 1 RGB image, rows unfiltered.
PngBuilder rgb_2x1() {
  PngBuilder b;
  b.ihdr(2, 1, 8, 2);
  return b;
}
const std::vector<std::uint8_t> RGB_ROW{0, 255, 0, 0, 0, 0, 255};

TEST(PngHeader, Errors) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string want;
  };
  auto cut = [](std::vector<std::uint8_t> v, std::size_t n) {
    v.resize(n);
    return v;
  };
  const auto good = rgb_2x1().idat(RGB_ROW).iend().w.bytes;
  const auto no_end = rgb_2x1().idat(RGB_ROW).w.bytes;
  const Case cases[] = {
      {"signature", text_bytes("\x89PNX\r\n\x1a\n"), "malformed Png data: bad signature"},
      {"first chunk", PngBuilder().chunk("IDAT", {}).w.bytes, "malformed Png data: missing IHDR"},
      {"short IHDR", cut(good, 28), "malformed Png data: truncated IHDR"},
      {"huge width", PngBuilder().ihdr(0x80000000u, 1, 8, 2).w.bytes, "malformed Png data: dimensions out of range"},
      {"zero height", PngBuilder().ihdr(1, 0, 8, 2).w.bytes, "malformed Png data: zero dimension"},
      {"too large", PngBuilder().ihdr(65536, 65536, 8, 2).w.bytes, "image too large: 65536\u00d765536"},
      {"RGB at 4 bits", PngBuilder().ihdr(1, 1, 4, 2).w.bytes, "malformed Png data: invalid IHDR"},
      {"no IDAT", rgb_2x1().iend().w.bytes, "malformed Png data: no image data"},
      {"palette missing", PngBuilder().ihdr(1, 1, 8, 3).idat({0, 0}).iend().w.bytes,
       "malformed Png data: indexed image without a palette"},
      {"ends after IDAT", no_end, "malformed Png data: truncated image data"},
      {"chunk past end", cut(rgb_2x1().chunk("tEXt", text_bytes("ab")).w.bytes, 42), "malformed Png data: truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = header(c.bytes);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), c.want);
  }
  // The file cut after its image data still decodes.
  EXPECT_TRUE(decode(no_end, {}));
}

TEST(PngDecode, ExifAfterTheImageData) {
  const auto bytes = rgb_2x1().idat(RGB_ROW).chunk("eXIf", exif_orientation(6)).iend().w.bytes;
  const auto h = header(bytes);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->orientation, 6);
  const auto decoded = decode(bytes, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->orientation, 6);
  ASSERT_TRUE(decoded->exif);
  EXPECT_EQ(decoded->exif->size(), exif_orientation(6).size());
}

// A chunk after the image data declaring nearly 2 GB in a tiny file: libpng
// would allocate the declared size before finding the data missing.
TEST(PngDecode, OverlongChunkAfterTheImageData) {
  auto bytes = rgb_2x1().idat(RGB_ROW).w.bytes;
  ByteWriter tail;
  tail.be(0x6C756C6C, 4).text("eXIf").text("MM");
  bytes.insert(bytes.end(), tail.bytes.begin(), tail.bytes.end());
  const auto decoded = decode(bytes, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded->exif);
}

TEST(PngDecode, SixteenBitGreyKeepsItsValues) {
  const auto bytes = PngBuilder().ihdr(2, 1, 16, 0).chunk("gAMA", ByteWriter().be(100000, 4).bytes)
                         .idat({0, 0x12, 0x34, 0xFF, 0xFF}).iend().w.bytes;
  const auto decoded = decode(bytes, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->bits, 16);
  EXPECT_TRUE(decoded->gray);
  // gAMA 1.0: linear samples, so the value is the sample itself.
  EXPECT_NEAR(decoded->image.pixels[0][1], 0x1234 / 65535.0f, 1e-6);
  EXPECT_EQ(decoded->space.trc->at(0), Trc::linear());
}

TEST(PngDecode, PaletteWithTransparencyBecomesRgba) {
  const auto bytes = PngBuilder().ihdr(2, 1, 4, 3).chunk("PLTE", {255, 0, 0, 0, 0, 255})
                         .chunk("tRNS", {255, 0}).idat({0, 0x01}).iend().w.bytes;
  const auto decoded = decode(bytes, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->bits, 4);
  EXPECT_TRUE(decoded->has_alpha);
  const auto px = decoded->to_srgb8();
  EXPECT_EQ(px.pixels[0], (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px.pixels[1][3], 0);
}

TEST(PngDecode, DeclaredSpaces) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;
    SpaceOrigin origin;
    Trc curve;
  };
  const auto gama = [](std::uint32_t v) { return std::pair<std::string, std::vector<std::uint8_t>>{"gAMA", ByteWriter().be(v, 4).bytes}; };
  const Case cases[] = {
      {"nothing", {}, SpaceOrigin::Assumed, Trc::srgb()},
      {"gamma 0 is absent", {gama(0)}, SpaceOrigin::Assumed, Trc::srgb()},
      {"gamma 1/2.2", {gama(45455)}, SpaceOrigin::Declared, Trc::gamma(1.0f / 0.45455f)},
      {"cICP wins over gAMA", {{"cICP", {1, 13, 0, 1}}, gama(100000)}, SpaceOrigin::Declared, Trc::srgb()},
      {"PQ cICP is not used", {{"cICP", {9, 16, 0, 1}}, gama(100000)}, SpaceOrigin::Declared, Trc::linear()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngBuilder b;
    b.ihdr(2, 1, 8, 2);
    for (const auto& [type, data] : c.chunks) b.chunk(type, data);
    const auto decoded = decode(b.idat(RGB_ROW).iend().w.bytes, {});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->space.origin, c.origin);
    EXPECT_EQ(decoded->space.named, NamedSpace::Srgb);
    EXPECT_EQ(decoded->space.trc->at(0), c.curve);
  }
}

TEST(PngDecode, XmpFromITxtBeforeTExt) {
  const auto itxt = ByteWriter().text(std::string_view("XML:com.adobe.xmp\0\x01\0\0\0", 22)).raw(testing::zlib_stored(text_bytes("<compressed/>"))).bytes;
  const auto text = ByteWriter().text(std::string_view("XML:com.adobe.xmp\0<plain/>", 26)).bytes;
  const auto decoded = decode(rgb_2x1().chunk("tEXt", text).chunk("iTXt", itxt).idat(RGB_ROW).iend().w.bytes, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->xmp, text_bytes("<compressed/>"));
}

TEST(PngDecode, SampleFiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto icc = decode(testing::read_file(data / "images" / "png" / "pil_icc_profile.png"), {});
  ASSERT_TRUE(icc) << icc.error();
  EXPECT_TRUE(icc->icc);
  const auto apng = decode(testing::read_file(data / "images" / "png" / "pil_mode_16bit.png"), {});
  ASSERT_TRUE(apng) << apng.error();
  EXPECT_EQ(apng->bits, 16);
  EXPECT_TRUE(apng->has_alpha);
}

}  // namespace
}  // namespace osprane::codecs::png_codec
