#include "codecs/tiff_codec.h"

#include <tiffio.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::tiff_codec {
namespace {

using osprane::testing::TempDir;

// A one-strip TIFF written by libtiff itself, for the layouts a test needs.
struct Tiff {
  std::uint32_t width = 2;
  std::uint32_t height = 1;
  std::uint16_t spp = 3;
  std::uint16_t bits = 8;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE;
  std::vector<std::uint16_t> extra;
  std::vector<std::uint16_t> colormap;  // 3 × 2^bits
  std::optional<std::uint16_t> orientation;
  std::vector<std::uint8_t> data;  // all strip bytes, planes one after another when planar

  std::vector<std::uint8_t> bytes() const {
    TempDir dir;
    const auto path = dir.path() / "t.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, sample_format);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    if (!extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
    if (!colormap.empty()) {
      const std::size_t n = colormap.size() / 3;
      TIFFSetField(t, TIFFTAG_COLORMAP, colormap.data(), colormap.data() + n, colormap.data() + 2 * n);
    }
    if (orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, *orientation);
    const std::size_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const std::size_t per_plane = data.size() / planes;
    for (std::size_t p = 0; p < planes; ++p)
      TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(p), const_cast<std::uint8_t*>(data.data() + p * per_plane),
                            static_cast<tmsize_t>(per_plane));
    TIFFClose(t);
    return testing::read_file(path);
  }
};

std::array<std::uint8_t, 4> px(const Decoded& d, std::size_t i) { return d.to_srgb8().pixels[i]; }

TEST(TiffUnpack, Depths) {
  // 1 bit, 10 wide: 2 bytes per row, the 6 bits left over ignored.
  auto one = unpack(convert::Samples<std::uint8_t>{0b10100000, 0b01111111}, 10, 1, 1, 1, false);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (convert::Samples<std::uint8_t>{255, 0, 255, 0, 0, 0, 0, 0, 0, 255}));
  EXPECT_EQ(*unpack(convert::Samples<std::uint8_t>{0x01, 0xF0}, 4, 1, 1, 4, false), (convert::Samples<std::uint8_t>{0, 17, 255, 0}));
  EXPECT_EQ(*unpack(convert::Samples<std::uint8_t>{0xC0}, 1, 1, 1, 2, false), (convert::Samples<std::uint8_t>{255}));
  EXPECT_EQ(*unpack(convert::Samples<std::uint8_t>{0x1F}, 2, 1, 1, 4, true), (convert::Samples<std::uint8_t>{1, 15}));
  EXPECT_EQ(unpack(convert::Samples<std::uint8_t>{0xFF}, 10, 1, 1, 1, false).error().message(),
            "malformed Tiff data: sample buffer too short");
  EXPECT_EQ(unpack(convert::Samples<std::uint8_t>{0xFF}, 1, 1, 1, 6, false).error().message(),
            "Tiff decoding is not supported: TIFF samples of 3, 5, 6 or 7 bits");
}

TEST(TiffUnpack, InterleaveAndSelect) {
  const convert::Buf planar = convert::Samples<std::uint16_t>{1, 2, 10, 20, 100, 200};
  EXPECT_EQ(std::get<1>(interleave(planar, 2, 3)), (convert::Samples<std::uint16_t>{1, 10, 100, 2, 20, 200}));
  EXPECT_EQ(std::get<1>(interleave(planar, 3, 3)), std::get<1>(planar));  // too short: unchanged
  const convert::Buf five = convert::Samples<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(std::get<2>(select_channels(five, 2, 5, 4)), (convert::Samples<float>{1, 2, 3, 4, 6, 7, 8, 9}));
}

TEST(TiffDecode, PlanarMatchesChunky) {
  Tiff chunky;
  chunky.data = {10, 20, 30, 40, 50, 60};
  Tiff planar = chunky;
  planar.planar = PLANARCONFIG_SEPARATE;
  planar.data = {10, 40, 20, 50, 30, 60};
  const auto a = decode(chunky.bytes(), {});
  const auto b = decode(planar.bytes(), {});
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->image, b->image);
  Tiff narrow = planar;
  narrow.bits = 4;
  narrow.data = {0x10, 0x20, 0x30};
  EXPECT_EQ(decode(narrow.bytes(), {}).error().message(),
            "Tiff decoding is not supported: planar TIFF with samples narrower than a byte");
}

TEST(TiffDecode, AlphaAndChannels) {
  Tiff rgba;
  rgba.width = 1;
  rgba.spp = 4;
  rgba.extra = {EXTRASAMPLE_ASSOCALPHA};
  rgba.data = {64, 0, 0, 128};
  const auto pre = decode(rgba.bytes(), {});
  ASSERT_TRUE(pre) << pre.error();
  ASSERT_TRUE(pre->has_alpha);
  // Premultiplied: the colour is divided by alpha in linear light.
  const float lin64 = std::pow((64 / 255.0f + 0.055f) / 1.055f, 2.4f);
  EXPECT_NEAR(pre->image.pixels[0][0], lin64 / (128 / 255.0f), 1e-5);
  rgba.extra = {EXTRASAMPLE_UNASSALPHA};
  EXPECT_NEAR(decode(rgba.bytes(), {})->image.pixels[0][0], lin64, 1e-5);

  Tiff five;
  five.width = 1;
  five.spp = 5;
  five.extra = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
  five.data = {255, 0, 0, 51, 99};
  const auto d = decode(five.bytes(), {});
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->has_alpha);
  EXPECT_NEAR(d->alpha->pixels[0], 0.2f, 1e-6);
}

TEST(TiffDecode, SampleForms) {
  Tiff s16;
  s16.width = 2;
  s16.spp = 1;
  s16.bits = 16;
  s16.photometric = PHOTOMETRIC_MINISBLACK;
  s16.sample_format = SAMPLEFORMAT_INT;
  const std::int16_t values[] = {-5, 16384};
  s16.data.resize(4);
  std::memcpy(s16.data.data(), values, 4);
  const auto d = decode(s16.bytes(), {});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->image.pixels[0][0], 0.0f);
  // 16384 × 2 = 32768 of 65535 through the sRGB curve.
  EXPECT_NEAR(d->image.pixels[1][0], std::pow((32768 / 65535.0f + 0.055f) / 1.055f, 2.4f), 1e-5);

  Tiff f64 = s16;
  f64.bits = 64;
  f64.sample_format = SAMPLEFORMAT_IEEEFP;
  const double dv[] = {0.1, 4.0};
  f64.data.resize(16);
  std::memcpy(f64.data.data(), dv, 16);
  const auto f = decode(f64.bytes(), {});
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->float_samples);
  EXPECT_EQ(f->image.pixels[0][0], 0.1f);  // float data without colour information is linear
  EXPECT_EQ(f->image.pixels[1][0], 4.0f);
}

TEST(TiffDecode, Palettes) {
  Tiff pal;
  pal.width = 2;
  pal.spp = 1;
  pal.photometric = PHOTOMETRIC_PALETTE;
  pal.colormap.assign(768, 0);
  pal.colormap[255] = 65535;        // red of index 255
  pal.colormap[256 + 1] = 65535;    // green of index 1
  pal.data = {255, 1};
  const auto d = decode(pal.bytes(), {});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(px(*d, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(*d, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(d->bits, 8);

  Tiff four = pal;
  four.bits = 4;
  four.colormap.assign(48, 0);
  four.colormap[33] = 65535;  // blue of index 1
  four.data = {0x10};
  const auto d4 = decode(four.bytes(), {});
  ASSERT_TRUE(d4) << d4.error();
  EXPECT_EQ(px(*d4, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(px(*d4, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST(TiffDecode, Refusals) {
  Tiff lab;
  lab.photometric = PHOTOMETRIC_CIELAB;
  lab.data.assign(6, 0);
  EXPECT_EQ(decode(lab.bytes(), {}).error().message(), "Tiff decoding is not supported: CIE L*a*b* TIFF");
  Tiff ycc = lab;
  ycc.photometric = PHOTOMETRIC_YCBCR;
  ycc.compression = COMPRESSION_LZW;
  EXPECT_EQ(decode(ycc.bytes(), {}).error().message(), "Tiff decoding is not supported: uncompressed YCbCr TIFF");
  Tiff six = lab;
  six.photometric = PHOTOMETRIC_MINISBLACK;
  six.spp = 1;
  six.bits = 6;
  six.data.assign(2, 0);
  EXPECT_EQ(decode(six.bytes(), {}).error().message(),
            "Tiff decoding is not supported: TIFF samples of 3, 5, 6 or 7 bits");
}

TEST(TiffDecode, BudgetAndOrientation) {
  Tiff big;
  big.width = 1000;
  big.height = 1001;
  big.spp = 1;
  big.photometric = PHOTOMETRIC_MINISBLACK;
  big.orientation = 9;
  big.data.assign(1000 * 1001, 7);
  DecodeOptions options;
  options.max_pixels = 1'000'000;
  EXPECT_EQ(tiff_codec::decode(big.bytes(), options).error().message(), "image too large: 1000\u00d71001");
  big.height = 1000;
  big.data.resize(1000 * 1000);
  const auto bytes = big.bytes();
  const auto d = tiff_codec::decode(bytes, options);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->orientation, 1);  // 9 is handed on and settled as 1
  const auto h = header(bytes);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->orientation, 1);
}

// Sets the value of a one-value LONG or SHORT entry of the first directory
// of a little-endian file.
void patch_entry(std::vector<std::uint8_t>& b, std::uint16_t tag, std::uint32_t value) {
  auto u32 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24; };
  const std::size_t ifd = u32(4);
  const std::size_t n = b[ifd] | b[ifd + 1] << 8;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if ((b[e] | b[e + 1] << 8) != tag) continue;
    const bool is_short = b[e + 2] == 3;
    for (int k = 0; k < (is_short ? 2 : 4); ++k) b[e + 8 + k] = static_cast<std::uint8_t>(value >> (8 * k));
  }
}

TEST(TiffHeader, StripPastTheEnd) {
  Tiff t;
  t.data = {1, 2, 3, 4, 5, 6};
  auto bytes = t.bytes();
  ASSERT_EQ(bytes[0], 'I');
  ASSERT_TRUE(header(bytes));
  patch_entry(bytes, TIFFTAG_STRIPOFFSETS, static_cast<std::uint32_t>(bytes.size()));
  EXPECT_EQ(header(bytes).error().message(), "malformed Tiff data: truncated: image data past the end of the file");
}

TEST(TiffDecode, SampleFiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  for (const char* name : {"pil_tiff_tiled_planar_16bit_RGB.tiff", "mei_BigTIFFMotorola.tif", "pil_12bit.cropped.tif"}) {
    SCOPED_TRACE(name);
    const auto bytes = testing::read_file(data / "images" / "tiff" / name);
    const auto d = decode(bytes, {});
    ASSERT_TRUE(d) << d.error();
    const auto h = header(bytes);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->width, d->full_width);
  }
}

}  // namespace
}  // namespace osprane::codecs::tiff_codec
