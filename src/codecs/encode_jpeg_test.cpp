#include "codecs/encode_jpeg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/jpeg_markers.h"
#include "codecs/testing/jpeg_check.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::encode {
namespace {

using osprane::testing::have_tool;
using osprane::testing::run_command;
using osprane::testing::TempDir;
using testing::decode_rgb;
using testing::header_segments;
using testing::synthetic_photo;

EncodeImage u8_image(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h, std::uint8_t ch) {
  return EncodeImage{{EncodeSamples::U8(px)}, w, h, ch};
}

using testing::error_of;

TEST(JpegAppSegments, JfifDensity) {
  struct Case {
    std::optional<std::uint16_t> dpi;
    std::vector<std::uint8_t> tail;  // units, X density, Y density
  };
  for (const Case& c : {Case{std::nullopt, {0, 0, 1, 0, 1}}, Case{0, {0, 0, 1, 0, 1}}, Case{300, {1, 1, 44, 1, 44}}}) {
    const auto s = jpeg_app_segments(EncodeMetadata{.dpi = c.dpi});
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 1u);
    EXPECT_EQ((*s)[0].marker, 0xE0);
    const auto& p = (*s)[0].payload;
    ASSERT_EQ(p.size(), 14u);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 7, p.begin() + 12), c.tail);
  }
}

TEST(JpegAppSegments, OrderAndLimits) {
  const std::vector<std::uint8_t> exif_ok(65527, 1), exif_big(65528, 1);
  const std::vector<std::uint8_t> xmp_ok(65504, 'x'), xmp_big(65505, 'x');
  const std::vector<std::uint8_t> icc(65520, 7);
  const auto s = jpeg_app_segments({.icc = icc, .exif = exif_ok, .xmp = xmp_ok});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->size(), 5u);
  EXPECT_EQ((*s)[1].marker, 0xE1);
  EXPECT_EQ((*s)[1].payload.size(), 65533u);
  EXPECT_EQ(std::string((*s)[1].payload.begin(), (*s)[1].payload.begin() + 6), std::string("Exif\0\0", 6));
  EXPECT_EQ((*s)[2].payload.size(), 65533u);
  EXPECT_EQ(std::string((*s)[2].payload.begin(), (*s)[2].payload.begin() + 29),
            std::string("http://ns.adobe.com/xap/1.0/\0", 29));
  // 65520 bytes of ICC: chunks of 65519 and 1, numbered 1 of 2 and 2 of 2.
  EXPECT_EQ((*s)[3].marker, 0xE2);
  EXPECT_EQ((*s)[3].payload.size(), 14u + 65519);
  EXPECT_EQ((*s)[3].payload[12], 1);
  EXPECT_EQ((*s)[3].payload[13], 2);
  EXPECT_EQ((*s)[4].payload.size(), 15u);
  EXPECT_EQ((*s)[4].payload[12], 2);

  EXPECT_EQ(error_of(jpeg_app_segments({.exif = exif_big})), "encode error: EXIF larger than one APP1 segment (64 KiB)");
  EXPECT_EQ(error_of(jpeg_app_segments({.xmp = xmp_big})),
            "encode error: XMP larger than one APP1 segment (extended XMP not supported)");
  EXPECT_EQ(error_of(xmp_segment(xmp_big)), error_of(jpeg_app_segments({.xmp = xmp_big})));

  const std::vector<std::uint8_t> one_chunk(65519, 3), empty;
  auto one = jpeg_app_segments({.icc = one_chunk});
  ASSERT_EQ(one->size(), 2u);
  EXPECT_EQ((*one)[1].payload[12], 1);
  EXPECT_EQ((*one)[1].payload[13], 1);
  EXPECT_EQ(jpeg_app_segments({.icc = empty})->size(), 1u);

  const std::vector<std::uint8_t> most(255 * 65519, 0), too_many(255 * 65519 + 1, 0);
  const auto max = jpeg_app_segments({.icc = most});
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size(), 256u);
  EXPECT_EQ(max->back().payload[12], 255);
  EXPECT_EQ(error_of(jpeg_app_segments({.icc = too_many})), "encode error: ICC profile too large for JPEG");
}

TEST(EncodeJpeg, Refusals) {
  const std::vector<std::uint8_t> u8(64 * 3);
  const std::vector<std::uint16_t> u16(64 * 5);
  const std::vector<float> f32(64 * 3);
  const std::vector<std::uint8_t> wide(65536 * 3);
  struct Case {
    EncodeImage image;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{EncodeSamples::U16(u16)}, 8, 8, 5}, "encode error: unsupported channel count 5"},
      {{{EncodeSamples::U8(u8)}, 0, 10, 3}, "encode error: zero dimension"},
      {{{EncodeSamples::F32(f32)}, 8, 8, 3}, "encode error: JPEG needs 8-bit samples"},
      {{{EncodeSamples::U8(wide)}, 65536, 1, 3}, "encode error: JPEG dimensions are limited to 65535"},
      {{{EncodeSamples::U8(wide)}, 1, 65536, 3}, "encode error: JPEG dimensions are limited to 65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(encode_jpeg(c.image, 90, 0, {})), c.message);
  EXPECT_TRUE(encode_jpeg({{EncodeSamples::U8(wide)}, 65535, 1, 3}, 90, 0, {}));
  const std::vector<std::uint8_t> exif_big(65528);
  for (std::uint8_t chroma : {0, 1, 2})
    EXPECT_EQ(error_of(encode_jpeg(u8_image(u8, 8, 8, 3), 90, chroma, {.exif = exif_big})),
              "encode error: EXIF larger than one APP1 segment (64 KiB)");
}

TEST(EncodeJpeg, ChannelsAndChroma) {
  const auto ga = synthetic_photo(33, 21, 2);
  std::vector<std::uint8_t> grey;
  for (std::size_t i = 0; i < ga.size(); i += 2) grey.push_back(ga[i]);
  const auto from_ga = encode_jpeg(u8_image(ga, 33, 21, 2), 85, 0, {});
  ASSERT_TRUE(from_ga);
  EXPECT_EQ(*from_ga, *encode_jpeg(u8_image(grey, 33, 21, 1), 85, 0, {}));

  const auto rgba = synthetic_photo(33, 21, 4);
  EXPECT_EQ(*encode_jpeg(u8_image(rgba, 33, 21, 4), 85, 3, {}), *encode_jpeg(u8_image(rgba, 33, 21, 4), 85, 2, {}));
  // Sampling factors of the luma component in the frame header.
  const auto luma_sampling = [](const std::vector<std::uint8_t>& jpeg) {
    for (const auto& s : header_segments(jpeg))
      if (s.marker == 0xC0) return s.payload.size() > 7 ? int(s.payload[7]) : -1;
    return -1;
  };
  for (auto [chroma, sampling] : {std::pair{0, 0x11}, std::pair{1, 0x21}, std::pair{2, 0x22}}) {
    const auto jpeg = encode_jpeg(u8_image(rgba, 33, 21, 4), 85, static_cast<std::uint8_t>(chroma), {});
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(luma_sampling(*jpeg), sampling);
    const auto decoded = decode_rgb(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_GT(testing::psnr(rgba, 4, decoded->rgb), 30.0) << chroma;
  }
  // Grey through the platform encoder.
  const auto grey422 = encode_jpeg(u8_image(grey, 33, 21, 1), 85, 1, {});
  ASSERT_TRUE(grey422);
  EXPECT_TRUE(decode_rgb(*grey422));
}

// Both encoders embed the same metadata, and our own marker walk reads it back.
TEST(EncodeJpeg, MetadataReadsBack) {
  const auto px = synthetic_photo(40, 30, 3);
  std::vector<std::uint8_t> icc(70000);
  for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  const std::vector<std::uint8_t> xmp_bytes(xmp.begin(), xmp.end());
  for (std::uint8_t chroma : {0, 1, 2}) {
    const auto jpeg = encode_jpeg(u8_image(px, 40, 30, 3), 90, chroma, {.icc = icc, .exif = exif, .xmp = xmp_bytes, .dpi = 240});
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto markers = jpeg::parse_markers(*jpeg);
    ASSERT_TRUE(markers);
    EXPECT_EQ(markers->icc, icc) << int(chroma);
    EXPECT_EQ(markers->exif, exif);
    EXPECT_EQ(markers->xmp, xmp);
    EXPECT_EQ(markers->width, 40u);
    const auto segments = header_segments(*jpeg);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].marker, 0xE0);
    EXPECT_EQ(segments[0].payload[7], 1);  // dots per inch
    EXPECT_EQ(segments[0].payload[9], 240);
  }
}

struct ToolRun {
  int status = -1;
  std::string output;
};

ToolRun run(const std::string& command) {
  ToolRun r;
  r.output = run_command(command + " 2>&1", &r.status);
  return r;
}

TEST(EncodeJpegTools, JpeginfoAndDjpegAccept) {
  OSPRANE_REQUIRE_TOOL("jpeginfo");
  OSPRANE_REQUIRE_TOOL("djpeg");
  TempDir tmp;
  const auto px = synthetic_photo(1001, 517, 3);
  const std::vector<std::uint8_t> icc(3000, 9);
  for (std::uint8_t chroma : {0, 1, 2}) {
    const auto jpeg = encode_jpeg(u8_image(px, 1001, 517, 3), 90, chroma, {.icc = icc, .dpi = 300});
    ASSERT_TRUE(jpeg);
    const auto path = tmp.path() / ("c" + std::to_string(chroma) + ".jpg");
    testing::write_file(path, *jpeg);
    const auto info = run("jpeginfo -c " + path.string());
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find(" OK"), std::string::npos) << info.output;
    const auto djpeg = run("djpeg -outfile /dev/null " + path.string());
    EXPECT_EQ(djpeg.status, 0) << djpeg.output;
    EXPECT_TRUE(djpeg.output.empty()) << djpeg.output;  // no warnings either
  }
}

// Against libjpeg's cjpeg on the same pixels with the same quantisation
// tables: the quality of the result matches and the optimised Huffman
// tables keep the file no larger than cjpeg -optimize gives (1% for the
// restart markers).
TEST(EncodeJpegTools, MatchesCjpeg) {
  OSPRANE_REQUIRE_TOOL("cjpeg");
  OSPRANE_REQUIRE_TOOL("djpeg");
  OSPRANE_REQUIRE_SHARED_DATA(data);
  TempDir tmp;
  const auto source = data / "images/jpeg/mei_Canon_EOS-1D_Mark_III_via_Lightroom.jpg";
  const auto ppm = tmp.path() / "source.ppm";
  ASSERT_EQ(run("djpeg -outfile " + ppm.string() + " " + source.string()).status, 0);
  const auto picture = testing::parse_pnm(testing::read_file(ppm));
  ASSERT_TRUE(picture);
  const EncodeImage image{{EncodeSamples::U8(picture->rgba)}, picture->width, picture->height, 4};
  for (std::uint8_t quality : {50, 75, 90, 97}) {
    for (std::uint8_t chroma : {0, 2}) {
      const std::string q = std::to_string(quality);
      const std::string sample = chroma == 0 ? "1x1" : "2x2";
      const auto ours = encode_jpeg(image, quality, chroma, {});
      ASSERT_TRUE(ours);
      const auto theirs_path = tmp.path() / "theirs.jpg";
      const auto optimized_path = tmp.path() / "optimized.jpg";
      ASSERT_EQ(run("cjpeg -quality " + q + " -sample " + sample + " -dct float -outfile " + theirs_path.string() +
                    " " + ppm.string())
                    .status,
                0);
      ASSERT_EQ(run("cjpeg -quality " + q + " -sample " + sample + " -optimize -outfile " + optimized_path.string() +
                    " " + ppm.string())
                    .status,
                0);
      const auto theirs = decode_rgb(testing::read_file(theirs_path));
      const auto mine = decode_rgb(*ours);
      ASSERT_TRUE(theirs && mine);
      const double ours_db = testing::psnr(picture->rgba, 4, mine->rgb);
      const double theirs_db = testing::psnr(picture->rgba, 4, theirs->rgb);
      EXPECT_GT(ours_db, theirs_db - 0.1) << "quality " << q << " sampling " << sample;
      const auto optimized_size = std::filesystem::file_size(optimized_path);
      EXPECT_LE(double(ours->size()), double(optimized_size) * 1.01)
          << "quality " << q << " sampling " << sample << ": " << ours->size() << " vs " << optimized_size;
      std::printf("q%s %s: %.3f dB vs %.3f dB, %zu vs %zu bytes\n", q.c_str(), sample.c_str(), ours_db, theirs_db,
                  ours->size(), std::size_t(optimized_size));
    }
  }
}

}  // namespace
}  // namespace osprane::codecs::encode
