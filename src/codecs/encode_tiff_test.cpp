#include "codecs/encode_tiff.h"

#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/encode_tiff_json.h"
#include "codecs/testing/reference.h"
#include "json/value.h"

namespace osprane::codecs::encode {
namespace {

using osprane::testing::TempDir;

using testing::error_of;

// What libtiff reads back: tags and the first row's bytes.
struct Read {
  std::uint16_t compression = 0, predictor = 1, photometric = 0, bits = 0, spp = 0, format = 0, unit = 0;
  std::vector<std::uint16_t> extra;
  float xres = 0;
  bool has_res = false;
  std::vector<std::uint8_t> icc, xmp;
  std::vector<std::uint8_t> all_rows;
};

Read read_back(const std::vector<std::uint8_t>& bytes) {
  TempDir dir;
  const auto path = dir.path() / "r.tif";
  testing::write_file(path, bytes);
  Read r;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return r;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &r.compression);
  // Only the LZW and Deflate codecs know the Predictor tag.
  if (r.compression == COMPRESSION_LZW || r.compression == COMPRESSION_ADOBE_DEFLATE)
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &r.predictor);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r.photometric);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &r.bits);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &r.format);
  std::uint16_t n = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &extra)) r.extra.assign(extra, extra + n);
  r.has_res = TIFFGetField(t, TIFFTAG_XRESOLUTION, &r.xres) == 1;
  TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &r.unit);
  std::uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &count, &data))
    r.icc.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + count);
  if (TIFFGetField(t, TIFFTAG_XMLPACKET, &count, &data))
    r.xmp.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + count);
  std::uint32_t h = 0;
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<std::uint8_t> row(TIFFScanlineSize(t));
  for (std::uint32_t y = 0; y < h; ++y) {
    TIFFReadScanline(t, row.data(), y, 0);
    r.all_rows.insert(r.all_rows.end(), row.begin(), row.end());
  }
  TIFFClose(t);
  return r;
}

template <class T>
std::vector<std::uint8_t> raw_bytes(const std::vector<T>& v, std::size_t count) {
  std::vector<std::uint8_t> b(count * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

TEST(EncodeTiff, CompressionPredictorAndSamples) {
  const std::uint32_t w = 41, h = 19;
  struct Case {
    TiffCompression compression;
    int form;  // 0 U8, 1 U16, 2 F32
    std::uint16_t code, predictor;
  };
  const std::vector<Case> cases = {
      {TiffCompression::None, 0, 1, 1},     {TiffCompression::Lzw, 0, 5, 2},      {TiffCompression::Lzw, 1, 5, 2},
      {TiffCompression::Lzw, 2, 5, 1},      {TiffCompression::Deflate, 1, 8, 2},  {TiffCompression::Deflate, 2, 8, 1},
      {TiffCompression::PackBits, 0, 32773, 1}, {TiffCompression::PackBits, 1, 32773, 1},
  };
  for (const Case& c : cases) {
    for (std::uint8_t channels : {1, 3, 4}) {
      const std::size_t n = std::size_t{w} * h * channels;
      std::vector<std::uint8_t> u8(n + 3);
      std::vector<std::uint16_t> u16(n + 3);
      std::vector<float> f32(n + 3);
      for (std::size_t i = 0; i < n + 3; ++i) {
        u8[i] = static_cast<std::uint8_t>(i * 7 + (i / 13));
        u16[i] = static_cast<std::uint16_t>(i * 2711);
        f32[i] = static_cast<float>(i) * 0.01f - 3.0f;
      }
      const EncodeImage image = c.form == 0   ? EncodeImage{{EncodeSamples::U8(u8)}, w, h, channels}
                                : c.form == 1 ? EncodeImage{{EncodeSamples::U16(u16)}, w, h, channels}
                                              : EncodeImage{{EncodeSamples::F32(f32)}, w, h, channels};
      const auto tiff = encode_tiff(image, c.compression, {});
      ASSERT_TRUE(tiff) << tiff.error();
      ASSERT_GE(tiff->size(), 4u);
      EXPECT_EQ(std::string(tiff->begin(), tiff->begin() + 4), std::string("II*\0", 4));
      const Read r = read_back(*tiff);
      EXPECT_EQ(r.compression, c.code);
      EXPECT_EQ(r.predictor, c.predictor) << c.code << " form " << c.form;
      EXPECT_EQ(r.spp, channels);
      EXPECT_EQ(r.photometric, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
      EXPECT_EQ(r.format, c.form == 2 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
      EXPECT_EQ(r.bits, c.form == 0 ? 8 : c.form == 1 ? 16 : 32);
      EXPECT_EQ(r.extra, channels == 4 ? std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA} : std::vector<std::uint16_t>{});
      const auto expected = c.form == 0 ? raw_bytes(u8, n) : c.form == 1 ? raw_bytes(u16, n) : raw_bytes(f32, n);
      EXPECT_EQ(r.all_rows, expected) << c.code << " form " << c.form << " channels " << int(channels);
      EXPECT_FALSE(r.has_res);
    }
  }
}

TEST(EncodeTiff, GreyAlphaAndMetadata) {
  const std::vector<std::uint8_t> ga = {200, 128, 10, 255};
  const std::vector<std::uint8_t> icc(321, 4), xmp = {'<', 'x', '/', '>'}, exif = {'I', 'I', 42, 0};
  const auto tiff = encode_tiff({{EncodeSamples::U8(ga)}, 2, 1, 2}, TiffCompression::Lzw,
                                {.icc = icc, .exif = exif, .xmp = xmp, .dpi = 300});
  ASSERT_TRUE(tiff) << tiff.error();
  const Read r = read_back(*tiff);
  EXPECT_EQ(r.all_rows, (std::vector<std::uint8_t>{200, 200, 200, 128, 10, 10, 10, 255}));
  EXPECT_EQ(r.extra, std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA});
  EXPECT_EQ(r.icc, icc);
  EXPECT_EQ(r.xmp, xmp);
  EXPECT_TRUE(r.has_res);
  EXPECT_EQ(r.xres, 300.0f);
  EXPECT_EQ(r.unit, RESUNIT_INCH);
  // EXIF alone writes none of the three; dpi 0 leaves no resolution.
  const auto plain = encode_tiff({{EncodeSamples::U8(ga)}, 2, 1, 2}, TiffCompression::None, {.exif = exif, .dpi = 0});
  const Read p = read_back(*plain);
  EXPECT_TRUE(p.icc.empty());
  EXPECT_TRUE(p.xmp.empty());
  EXPECT_FALSE(p.has_res);
  const std::vector<std::uint16_t> ga16 = {1000, 65535};
  const Read wide = read_back(*encode_tiff({{EncodeSamples::U16(ga16)}, 1, 1, 2}, TiffCompression::Deflate, {}));
  EXPECT_EQ(wide.all_rows, raw_bytes(std::vector<std::uint16_t>{1000, 1000, 1000, 65535}, 4));
}

TEST(EncodeTiff, RefusalsComeFromValidation) {
  const std::vector<std::uint8_t> u8(10);
  EXPECT_EQ(error_of(encode_tiff({{EncodeSamples::U8(u8)}, 2, 2, 0}, TiffCompression::None, {})),
            "encode error: unsupported channel count 0");
  EXPECT_EQ(error_of(encode_tiff({{EncodeSamples::U8(u8)}, 2, 2, 3}, TiffCompression::None, {})),
            "encode error: sample buffer too short: 10 < 12");
}

// What we write is what our own decoder reads: grey-alpha as RGB with
// straight alpha, floats as floats.
TEST(EncodeTiff, OurDecoderReadsThemBack) {
  const std::vector<std::uint8_t> ga = {200, 128, 10, 255};
  const auto a = decode(*encode_tiff({{EncodeSamples::U8(ga)}, 2, 1, 2}, TiffCompression::PackBits, {}), {});
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->has_alpha);
  EXPECT_FALSE(a->gray);
  ASSERT_TRUE(a->alpha);
  EXPECT_NEAR(a->alpha->at(0, 0), 128.0f / 255.0f, 1e-4);
  const std::vector<float> rgb = {0.25f, 1.5f, 0.0f};
  for (auto c : {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate, TiffCompression::PackBits}) {
    const auto f = decode(*encode_tiff({{EncodeSamples::F32(rgb)}, 1, 1, 3}, c, {}), {});
    ASSERT_TRUE(f) << f.error();
    EXPECT_TRUE(f->float_samples);
    EXPECT_EQ(f->bits, 32);
  }
}

// Samples reading "CR" right after the header would make the file look
// like a Canon CR2 to format sniffing: the directory comes first instead.
TEST(EncodeTiff, FirstSamplesNeverFollowTheHeader) {
  std::vector<std::uint8_t> px(55 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 2 ? 'R' : 'C';
  const auto tiff = encode_tiff({{EncodeSamples::U8(px)}, 55, 1, 4}, TiffCompression::None, {});
  ASSERT_TRUE(tiff);
  EXPECT_NE(std::string(tiff->begin() + 8, tiff->begin() + 10), "CR");
  const auto decoded = decode(*tiff, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->format, Format::Tiff);
  EXPECT_EQ(read_back(*tiff).all_rows, px);
}

TEST(EncodeTiffTools, TiffinfoAccepts) {
  OSPRANE_REQUIRE_TOOL("tiffinfo");
  TempDir tmp;
  std::vector<std::uint16_t> px(300 * 200 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i * 13);
  const std::vector<std::uint8_t> icc(500, 1);
  for (auto c : {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate, TiffCompression::PackBits}) {
    const auto tiff = encode_tiff({{EncodeSamples::U16(px)}, 300, 200, 4}, c, {.icc = icc, .dpi = 240});
    ASSERT_TRUE(tiff);
    const auto path = tmp.path() / "t.tif";
    testing::write_file(path, *tiff);
    int status = -1;
    const std::string out = osprane::testing::run_command("tiffinfo -D " + path.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_NE(out.find("Image Width: 300 Image Length: 200"), std::string::npos) << out;
  }
}

TEST(TiffCompressionJson, Names) {
  EXPECT_EQ(json::to_text(TiffCompression::PackBits), "\"PackBits\"");
  EXPECT_EQ(json::to_text(TiffCompression::Deflate), "\"Deflate\"");
  EXPECT_EQ(json::from_text<TiffCompression>("\"Lzw\"").value(), TiffCompression::Lzw);
  EXPECT_EQ(json::from_text<TiffCompression>("\"None\"").value(), TiffCompression::None);
  EXPECT_FALSE(json::from_text<TiffCompression>("\"lzw\""));
}

}  // namespace
}  // namespace osprane::codecs::encode
