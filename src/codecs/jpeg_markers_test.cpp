#include "codecs/jpeg_markers.h"

#include <string>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/icc.h"
#include "codecs/testing/profiles.h"

namespace osprane::codecs::jpeg {
namespace {

using std::string_literals::operator""s;

// A segment: FF, marker, big-endian length (payload + 2), payload.
std::string segment(std::uint8_t marker, const std::string& payload) {
  const std::size_t n = payload.size() + 2;
  return "\xFF"s + static_cast<char>(marker) + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) + payload;
}

std::string sof(std::uint8_t marker, std::uint16_t w, std::uint16_t h, std::uint8_t components) {
  std::string p = "\x08"s + static_cast<char>(h >> 8) + static_cast<char>(h) + static_cast<char>(w >> 8) +
                  static_cast<char>(w) + static_cast<char>(components);
  for (std::uint8_t c = 0; c < components; ++c) p += std::string{static_cast<char>(c + 1), '\x11', '\0'};
  return segment(marker, p);
}

std::string sos(std::uint8_t components) { return segment(0xDA, std::string(1, static_cast<char>(components)) + "\0\0"s); }

std::optional<Markers> walk(const std::string& s) {
  return parse_markers(io::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

const std::string SOI = "\xFF\xD8"s;
const std::string EOI = "\xFF\xD9"s;

TEST(JpegMarkers, FrameAndScan) {
  const auto m = walk(SOI + segment(0xE0, "JFIF\0"s) + sof(0xC2, 640, 480, 3) + segment(0xC4, "xx") + sos(1) +
                      "\x12\x34" + EOI);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->width, 640u);
  EXPECT_EQ(m->height, 480u);
  EXPECT_EQ(m->components, 3);
  EXPECT_EQ(m->precision, 8);
  EXPECT_EQ(m->frame_marker, 0xC2);
  EXPECT_EQ(m->scan_components, 1);
}

TEST(JpegMarkers, StartAndLengthFaults) {
  EXPECT_FALSE(walk("\xFF"s));
  EXPECT_FALSE(walk("\xFF\xD9\xFF\xD8"s));
  const auto tiny = walk(SOI + "\xFF\xC0\0"s);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, Markers{});
  EXPECT_FALSE(walk(SOI + "\xFF\xE1\0\x01"s + sof(0xC0, 1, 1, 1)));
  EXPECT_FALSE(walk(SOI + "\xFF\xE1\0\x00\0\0"s));
}

TEST(JpegMarkers, MetadataSegments) {
  const std::string exif1 = "Exif\0\0II*\0\x08\0\0\0"s;
  const std::string xmp_id = "http://ns.adobe.com/xap/1.0/\0"s;
  const std::string s = SOI + segment(0xE1, exif1) + segment(0xE1, "Exif\0\0MM\0*"s) +
                        segment(0xE1, xmp_id + "<x:xmpmeta/>\0\0"s) + segment(0xE1, xmp_id + "second") +
                        segment(0xE2, "ICC_PROFILE\0\x02\x02"s + "BBB") + segment(0xE2, "ICC_PROFILE\0\x01\x02"s + "AA") +
                        segment(0xE2, "MPF\0MM\0*"s) + segment(0xE2, "urn:iso:std:iso:ts:21496:-1\0gain"s) +
                        segment(0xEE, "Adobe\0\x64\0\0\0\0\x01"s) + segment(0xEE, "Adobe\0\x64\0\0\0\0\x02"s) +
                        sof(0xC0, 8, 8, 3) + sos(3) + segment(0xE1, "Exif\0\0late"s) + EOI;
  const auto m = walk(s);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->exif);
  EXPECT_EQ(std::string(m->exif->begin(), m->exif->end()), "II*\0\x08\0\0\0"s);
  EXPECT_EQ(m->exif_offset, 2u + 10u);
  EXPECT_EQ(s.substr(m->exif_offset, 4), "II*\0"s);
  EXPECT_EQ(m->xmp, "<x:xmpmeta/>");
  ASSERT_TRUE(m->icc);
  EXPECT_EQ(std::string(m->icc->begin(), m->icc->end()), "AABBB");
  ASSERT_TRUE(m->mpf);
  EXPECT_EQ(s.substr(m->mpf_offset, 4), "MM\0*"s);
  ASSERT_TRUE(m->iso_gain_map);
  EXPECT_EQ(std::string(m->iso_gain_map->begin(), m->iso_gain_map->end()), "gain");
  EXPECT_EQ(m->adobe_transform, 2);
}

TEST(JpegMarkers, SegmentsAfterTheFirstScanAreNotCollected) {
  const auto m = walk(SOI + sof(0xC0, 8, 8, 1) + sos(1) + segment(0xE1, "Exif\0\0II*\0"s) +
                      segment(0xE2, "ICC_PROFILE\0\x01\x01xyz"s) + EOI);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->exif);
  EXPECT_FALSE(m->icc);
}

TEST(JpegMarkers, CutSegmentKeepsWhatIsThere) {
  const std::string full = SOI + segment(0xE1, "Exif\0\0II*\0\x08\0\0\0"s);
  const auto m = walk(full.substr(0, full.size() - 3));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->exif);
  EXPECT_EQ(m->exif->size(), 5u);
}

TEST(JpegMarkers, SharedSamples) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  struct Case {
    const char* file;
    std::uint32_t width, height;
    std::uint8_t components, precision;
    std::optional<NamedSpace> profile;
    bool mpf;
  };
  const Case cases[] = {
      {"flower.png.im_q85_420_progr.jpg", 2268, 1512, 3, 8, std::nullopt, false},
      {"ljt_monkey12.jpg", 149, 227, 3, 12, std::nullopt, false},
      {"mei_Apple_iPhone_4.jpg", 1296, 968, 3, 8, NamedSpace::Srgb, false},
      {"mei_Canon_EOS_7D.jpg", 600, 900, 3, 8, NamedSpace::AdobeRgb, false},
      {"oiio_ultrahdr_sky.jpg", 4080, 3072, 3, 8, NamedSpace::DisplayP3, true},
      {"pil_sample_cmyk.jpg", 100, 100, 4, 8, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto bytes = testing::read_file(data / "images/jpeg" / c.file);
    const auto m = parse_markers(bytes);
    ASSERT_TRUE(m) << c.file;
    EXPECT_EQ(m->width, c.width) << c.file;
    EXPECT_EQ(m->height, c.height) << c.file;
    EXPECT_EQ(m->components, c.components) << c.file;
    EXPECT_EQ(m->precision, c.precision) << c.file;
    EXPECT_EQ(m->mpf.has_value(), c.mpf) << c.file;
    if (c.profile) {
      ASSERT_TRUE(m->icc) << c.file;
      const auto info = icc::parse(*m->icc);
      ASSERT_TRUE(info) << c.file;
      EXPECT_EQ(info->named, c.profile) << c.file;
    }
  }
}

}  // namespace
}  // namespace osprane::codecs::jpeg
