#include "codecs/other.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/testing/byte_writer.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::other {
namespace {

using testing::ByteWriter;

// A bitmap with a 40-byte information header (or a V5 header with masks).
struct Bmp {
  std::int32_t width = 2;
  std::int32_t height = 2;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 40;
  std::vector<std::uint32_t> masks;  // in a V5 header
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> pixels;

  std::vector<std::uint8_t> bytes() const {
    ByteWriter info;
    info.le(header_size, 4).le(static_cast<std::uint32_t>(width), 4).le(static_cast<std::uint32_t>(height), 4);
    info.le(1, 2).le(bpp, 2).le(compression, 4).le(pixels.size(), 4).le(2835, 4).le(2835, 4);
    info.le(palette.size() / 4, 4).le(0, 4);
    for (std::uint32_t m : masks) info.le(m, 4);
    info.fill(0, header_size - info.bytes.size());
    ByteWriter w;
    const std::size_t offset = 14 + info.bytes.size() + palette.size();
    w.text("BM").le(offset + pixels.size(), 4).le(0, 4).le(offset, 4).raw(info.bytes).raw(palette).raw(pixels);
    return w.bytes;
  }
};

std::array<std::uint8_t, 4> srgb8(const Decoded& d, std::size_t i) { return d.to_srgb8().pixels[i]; }

TEST(Bmp, BottomUpAndTopDownRows) {
  Bmp b;
  // Rows of 2 BGR pixels padded to 8 bytes; the first stored row is the bottom.
  b.pixels = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  auto decoded = decode(b.bytes(), Format::Bmp, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded->has_alpha);
  EXPECT_EQ(srgb8(*decoded, 2), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(srgb8(*decoded, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  b.height = -2;
  decoded = decode(b.bytes(), Format::Bmp, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(srgb8(*decoded, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST(Bmp, BitFieldsWithAlpha) {
  Bmp b;
  b.width = 1;
  b.height = 1;
  b.bpp = 32;
  b.compression = 3;
  b.header_size = 124;
  b.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  b.pixels = {0x00, 0x00, 0xFF, 0x80};  // red at alpha 128
  const auto decoded = decode(b.bytes(), Format::Bmp, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->has_alpha);
  EXPECT_EQ(srgb8(*decoded, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
}

TEST(Bmp, GreyPaletteAndRunLengths) {
  Bmp b;
  b.width = 4;
  b.height = 2;
  b.bpp = 8;
  b.compression = 1;
  for (int i = 0; i < 256; ++i) b.palette.insert(b.palette.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
  // Bottom row: 3 × 200 then an end of line; top row: delta (1, 0), runs of 10 and 20, end of bitmap.
  b.pixels = {3, 200, 0, 0, 0, 2, 1, 0, 1, 10, 1, 20, 0, 1};
  const auto decoded = decode(b.bytes(), Format::Bmp, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->gray);
  const auto px = decoded->to_srgb8();
  EXPECT_EQ(px.pixels[4][0], 200);  // bottom row, first pixel
  EXPECT_EQ(px.pixels[7][0], 0);    // never written: index 0
  EXPECT_EQ(px.pixels[1][0], 10);   // top row after the delta
  EXPECT_EQ(px.pixels[2][0], 20);
}

TEST(Bmp, Errors) {
  struct Case {
    std::string name;
    Bmp bmp;
    std::string want;
  };
  Bmp base;
  base.pixels.assign(16, 0);
  auto with = [&](auto change) {
    Bmp b = base;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"zero width", with([](Bmp& b) { b.width = 0; }), "malformed Bmp data: zero dimension"},
      {"too large", with([](Bmp& b) { b.width = 70000; b.height = 20000; }), "image too large: 70000\u00d720000"},
      {"bit count 3", with([](Bmp& b) { b.bpp = 3; }), "malformed Bmp data: unsupported bit count 3"},
      {"short pixels", with([](Bmp& b) { b.pixels.resize(9); }), "malformed Bmp data: truncated pixel data"},
      {"RLE8 at 24 bits", with([](Bmp& b) { b.compression = 1; }), "malformed Bmp data: RLE8 needs 8 bits per pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode(c.bmp.bytes(), Format::Bmp, {});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), c.want);
  }
  EXPECT_EQ(decode(base.bytes(), Format::Png, {}).error().message(),
            "Png decoding is not supported: not handled by this decoder");
}

// Probing a bitmap reads its header only: a 30000 × 30000 file without pixel
// data reports its size, while decoding it fails.
TEST(Bmp, HeaderReaderNeverTouchesThePixels) {
  Bmp b;
  b.width = 30000;
  b.height = 30000;
  b.pixels = {0};
  const auto bytes = b.bytes();
  const auto header = read_header(bytes);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->width, 30000u);
  EXPECT_EQ(header->height, 30000u);
  EXPECT_EQ(header->format, Format::Bmp);
  EXPECT_EQ(decode(bytes, Format::Bmp, {}).error().message(), "malformed Bmp data: truncated pixel data");
  b.bpp = 5;
  EXPECT_EQ(read_header(b.bytes()).error().message(), "malformed Bmp data: unsupported bit count 5");
}

TEST(Gif, FirstFrameOnTheLogicalScreen) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto bytes = testing::read_file(data / "images" / "gif" / "pil_dispose_prev.gif");
  const auto decoded = decode(bytes, Format::Gif, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->has_alpha);
  EXPECT_EQ(decoded->bits, 8);
  const auto header = read_header(bytes);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->width, decoded->full_width);
  EXPECT_EQ(header->height, decoded->full_height);
}

// A hand-made GIF: a 4 × 2 screen, a 2 × 1 frame at (1, 1), index 1
// transparent, an ICC application extension.
TEST(Gif, SmallFrameTransparencyAndProfile) {
  ByteWriter w;
  w.text("GIF89a").le(4, 2).le(2, 2).raw({0x80, 0, 0});  // global table of 2 colours
  w.raw({255, 0, 0, 0, 255, 0});
  w.raw({0x21, 0xFF, 11}).text("ICCRGBG1012").raw({3, 'a', 'b', 'c', 0});
  w.raw({0x21, 0xF9, 4, 0x01, 0, 0, 1, 0});  // index 1 transparent
  w.raw({0x2C}).le(1, 2).le(1, 2).le(2, 2).le(1, 2).raw({0});
  // LZW, minimum code size 2: clear, 0, 1, end.
  w.raw({2, 2, 0x44, 0x0A, 0, 0x3B});
  const auto decoded = decode(w.bytes, Format::Gif, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->icc, (Bytes{'a', 'b', 'c'}));
  const auto px = decoded->to_srgb8();
  EXPECT_EQ(px.pixels[0][3], 0);  // outside the frame
  EXPECT_EQ(px.pixels[5], (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px.pixels[6][3], 0);  // transparent index
}

}  // namespace
}  // namespace osprane::codecs::other
