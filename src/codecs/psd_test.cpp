#include "codecs/psd.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/testing/byte_writer.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::psd {
namespace {

using testing::ByteWriter;

struct Doc {
  std::uint16_t version = 1;
  std::uint16_t channels = 3;
  std::uint32_t width = 2;
  std::uint32_t height = 1;
  std::uint16_t depth = 8;
  std::uint16_t mode = 3;
  std::vector<std::uint8_t> colour_data;
  std::vector<std::uint8_t> resources;
  std::vector<std::uint8_t> layers;
  std::uint16_t compression = 0;
  std::vector<std::uint8_t> data;

  std::vector<std::uint8_t> bytes() const {
    ByteWriter w;
    w.text("8BPS").be(version, 2).fill(0, 6).be(channels, 2).be(height, 4).be(width, 4).be(depth, 2).be(mode, 2);
    w.be(colour_data.size(), 4).raw(colour_data);
    w.be(resources.size(), 4).raw(resources);
    w.be(layers.size(), version == 2 ? 8 : 4).raw(layers);
    w.be(compression, 2).raw(data);
    return w.bytes;
  }
};

std::vector<std::uint8_t> resource(std::uint16_t id, const std::vector<std::uint8_t>& data) {
  ByteWriter w;
  w.text("8BIM").be(id, 2).be(0, 2).be(data.size(), 4).raw(data);
  if (data.size() % 2) w.fill(0, 1);
  return w.bytes;
}

// A layer section whose layer count is negative (merged alpha) or not.
std::vector<std::uint8_t> layer_section(bool psb, bool merged_alpha) {
  ByteWriter w;
  w.be(2, psb ? 8 : 4).be(merged_alpha ? 0xFFFF : 0x0001, 2);
  return w.bytes;
}

float srgb_to_linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

TEST(Psd, RefusalsAndDamage) {
  struct Case {
    std::string name;
    Doc doc;
    std::string want;
  };
  Doc base;
  base.data = std::vector<std::uint8_t>(6, 10);
  auto with = [&](auto change) {
    Doc d = base;
    change(d);
    return d;
  };
  const Case cases[] = {
      {"bad version", with([](Doc& d) { d.version = 3; }), "malformed Psd data: bad version"},
      {"no channels", with([](Doc& d) { d.channels = 0; }), "malformed Psd data: bad channel count"},
      {"57 channels", with([](Doc& d) { d.channels = 57; }), "malformed Psd data: bad channel count"},
      {"depth 4", with([](Doc& d) { d.depth = 4; }), "malformed Psd data: bad depth"},
      {"depth 1", with([](Doc& d) { d.depth = 1; }), "Psd decoding is not supported: 1-bit bitmap PSD"},
      {"Lab", with([](Doc& d) { d.mode = 9; }), "Psd decoding is not supported: Lab PSD"},
      {"mode 5", with([](Doc& d) { d.mode = 5; }), "malformed Psd data: unknown colour mode"},
      {"CMYK with 3 channels", with([](Doc& d) { d.mode = 4; }), "malformed Psd data: too few channels"},
      {"ZIP", with([](Doc& d) { d.compression = 2; }),
       "Psd decoding is not supported: ZIP-compressed merged image data"},
      {"short raw data", with([](Doc& d) { d.data.resize(5); }), "malformed Psd data: truncated"},
      {"zero width", with([](Doc& d) { d.width = 0; }), "malformed Psd data: zero dimension"},
      {"indexed 767", with([](Doc& d) {
         d.mode = 2;
         d.channels = 1;
         d.colour_data.assign(767, 0);
         d.data.resize(2);
       }),
       "malformed Psd data: bad indexed palette"},
      // A row of 2 bytes needs at least 2 bytes of PackBits.
      {"RLE row too short", with([](Doc& d) {
         d.compression = 1;
         d.data = ByteWriter().be(1, 2).be(2, 2).be(2, 2).raw({0, 5, 1, 5, 5, 1, 5, 5}).bytes;
       }),
       "malformed Psd data: RLE row too short for its width"},
      {"RLE row overruns", with([](Doc& d) {
         d.compression = 1;
         d.data = ByteWriter().be(2, 2).be(2, 2).be(2, 2).raw({0xFD, 7, 0xFF, 7, 0xFF, 7}).bytes;
       }),
       "malformed Psd data: RLE row overruns its width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.doc.bytes();
    const auto decoded = decode(bytes, {});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), c.want);
  }
  const std::vector<std::uint8_t> not_psd{'8', 'B', 'P', 'X', 0, 1};
  EXPECT_EQ(decode(not_psd, {}).error().message(), "malformed Psd data: bad signature");
}

TEST(Psd, MergedAlphaOnlyWithNegativeLayerCount) {
  for (const bool negative : {true, false}) {
    Doc d;
    d.channels = 4;
    d.layers = layer_section(false, negative);
    d.data = {255, 0, 0, 255, 0, 0, 128, 0};  // R, G, B, A planes of 2 pixels
    const auto decoded = decode(d.bytes(), {});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->has_alpha, negative);
    if (negative) {
      EXPECT_NEAR(decoded->alpha->pixels[0], 128 / 255.0f, 1e-6);
    }
  }
}

TEST(Psd, PsbDecodesLikePsd) {
  Doc psd;
  psd.width = 3;
  psd.compression = 1;
  // Each 3-byte row: literal run of 3.
  ByteWriter rows;
  rows.be(4, 2).be(4, 2).be(4, 2).raw({2, 10, 20, 30, 2, 40, 50, 60, 2, 70, 80, 90});
  psd.data = rows.bytes;
  Doc psb = psd;
  psb.version = 2;
  ByteWriter rows32;
  rows32.be(4, 4).be(4, 4).be(4, 4).raw({2, 10, 20, 30, 2, 40, 50, 60, 2, 70, 80, 90});
  psb.data = rows32.bytes;
  const auto a = decode(psd.bytes(), {});
  const auto b = decode(psb.bytes(), {});
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->image, b->image);
  EXPECT_NEAR(a->image.pixels[1][0], srgb_to_linear(20 / 255.0f), 1e-6);
  EXPECT_NEAR(a->image.pixels[1][2], srgb_to_linear(80 / 255.0f), 1e-6);
}

TEST(Psd, CmykInksAreInvertedButNotAlpha) {
  Doc d;
  d.mode = 4;
  d.channels = 5;
  d.width = 1;
  d.layers = layer_section(false, true);
  d.data = {0, 64, 128, 255, 77};
  const auto decoded = decode(d.bytes(), {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->cmyk);
  // Stored 0, 64, 128, 255 arrive as inks 255, 191, 127, 0: no cyan light.
  EXPECT_NEAR(decoded->image.pixels[0][0], 0.0f, 1e-6);
  EXPECT_NEAR(decoded->image.pixels[0][1], srgb_to_linear(1 - 191 / 255.0f), 1e-5);
  EXPECT_NEAR(decoded->image.pixels[0][2], srgb_to_linear(1 - 127 / 255.0f), 1e-5);
  EXPECT_NEAR(decoded->alpha->pixels[0], 77 / 255.0f, 1e-6);
}

TEST(Psd, IndexedReadsThePalettePlanes) {
  Doc d;
  d.mode = 2;
  d.channels = 1;
  d.colour_data.assign(768, 0);
  d.colour_data[0] = 255;      // red of index 0
  d.colour_data[256 + 1] = 255;  // green of index 1
  d.data = {0, 1};
  const auto decoded = decode(d.bytes(), {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->image.pixels[0], (raster::Rgb{1, 0, 0}));
  EXPECT_EQ(decoded->image.pixels[1], (raster::Rgb{0, 1, 0}));
}

TEST(Psd, UnpackBits) {
  struct Case {
    std::vector<std::uint8_t> source;
    std::size_t limit;
    std::vector<std::uint8_t> want;
    bool ok;
  };
  const Case cases[] = {
      {{0x02, 1, 2, 3}, 4, {1, 2, 3, 0}, true},  // runs ending early leave zeros
      {{0xFE, 9}, 3, {9, 9, 9}, true},
      {{0x80, 0x00, 5}, 1, {5}, true},  // -128 is no operation
      {{0xFF}, 2, {0, 0}, true},        // a repeat without its byte stops
      {{0xFD, 9}, 3, {}, false},        // 4 bytes into 3
      {{0x03, 1, 2, 3, 4}, 3, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> row(c.limit, 0);
    const auto r = unpackbits(c.source, row);
    EXPECT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(row, c.want);
    }
  }
}

TEST(Psd, ResourcesStopAtABadSignatureAndStripTheExifPrefix) {
  ByteWriter exif;
  exif.text(std::string_view("Exif\0\0MM", 8));
  std::vector<std::uint8_t> section = resource(1058, exif.bytes);
  auto icc = resource(1039, {1, 2, 3});
  section.insert(section.end(), icc.begin(), icc.end());
  auto bad = resource(1060, {'x'});
  bad[3] = 'X';
  section.insert(section.end(), bad.begin(), bad.end());
  const Resources r = resources(section);
  EXPECT_EQ(r.exif, (Bytes{'M', 'M'}));
  EXPECT_EQ(r.icc, (Bytes{1, 2, 3}));
  EXPECT_FALSE(r.xmp);
}

TEST(Psd, HeaderChecksAllChannelsButDecodingOnlyTheKeptOnes) {
  Doc d;
  d.channels = 4;  // the fourth is not kept: positive layer count
  d.data = std::vector<std::uint8_t>(7, 1);  // one byte short of the fourth plane
  const auto bytes = d.bytes();
  EXPECT_TRUE(decode(bytes, {}));
  const auto header_result = header(bytes);
  ASSERT_FALSE(header_result);
  EXPECT_EQ(header_result.error().message(), "malformed Psd data: truncated");
}

TEST(Psd, SampleFilesAgreeWithTheirHeaders) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto bytes = testing::read_file(data / "images" / "psd" / "kif_orientation6.psd");
  const auto h = header(bytes);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->orientation, 6);
  const auto decoded = decode(bytes, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->full_width, h->width);
  EXPECT_EQ(decoded->orientation, 6);
}

}  // namespace
}  // namespace osprane::codecs::psd
