#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "meta/internal/testing_util.h"
#include "meta/tags.h"

namespace osprane::meta::tags {
namespace {

using namespace meta::testing;

const TagRow* find(const std::vector<TagRow>& rows, std::string_view group, std::uint16_t tag) {
  for (const TagRow& r : rows) {
    if (r.group == group && r.tag == tag) return &r;
  }
  return nullptr;
}

TEST(TagRows, ValueTexts) {
  struct Case {
    std::string_view group;
    std::uint16_t tag;
    tiff::Value value;
    std::string_view text;
  };
  std::vector<std::uint16_t> twenty(20);
  for (std::uint16_t i = 0; i < 20; ++i) twenty[i] = i;
  const Case cases[] = {
      {"EXIF", 33434, rat(1, 250), "1/250 s"},
      {"EXIF", 33434, rat(10, 1), "10 s"},
      {"EXIF", 33434, rat(0, 1), "0 s"},
      {"EXIF", 33434, rat(1, 0), "\xE2\x80\x94"},
      {"GPS", 33434, rat(1, 250), "0.004"},
      {"EXIF", 33437, rat(28, 10), "f/2.8"},
      {"EXIF", 37386, rat(50, 1), "50 mm"},
      {"EXIF", 37380, srat(-1, 3), "-0.3333"},
      {"EXIF", 41988, rat(200001, 100000), "2."},
      {"TIFF", 274, shrt(5), "5"},
      {"TIFF", 274, shrt(6), "Rotated 90° CW"},
      {"EXIF", 37385, shrt(2), "2"},
      {"TIFF", 259, shrt(7), "JPEG"},
      {"GPS", 259, shrt(7), "7"},
      {"EXIF", 36864, tiff::Value::undefined({'0', '2', '3', '0'}), "0230"},
      {"EXIF", 37500, tiff::Value::undefined({1, 2, 3}), "1, 2, 3"},
      {"EXIF", 37500, tiff::Value::undefined(std::vector<std::uint8_t>(65, 1)), "(65 bytes)"},
      {"EXIF", 37500, tiff::Value::undefined(std::vector<std::uint8_t>(9, 1)), "(9 bytes)"},
      {"TIFF", 270, ascii("  text  "), "text"},
      {"TIFF", 258, tiff::Value::short_(twenty),
       "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 \xE2\x80\xA6 (20 values)"},
      {"TIFF", 318, tiff::Value::double_({0.5, 3.0, 1e-7}), "0.5, 3, 0.0000001"},
      {"TIFF", 330, tiff::Value::ifd({8, 16}), "(IFD at 8, 16)"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(c.group, c.tag, c.value), c.text) << c.group << " " << c.tag;
}

TEST(TagRows, Names) {
  EXPECT_EQ(name("GPS", 34855), "ISO Speed");
  EXPECT_EQ(name("GPS", 33), "Tag 0x0021");
  EXPECT_EQ(name("GPS", 2), "GPS Latitude");
  EXPECT_EQ(name("TIFF", 2), "Tag 0x0002");
  EXPECT_EQ(name("EXIF", 41730), "CFA Pattern");
  EXPECT_EQ(name("EXIF", 65535), "Tag 0xFFFF");
}

TEST(TagRows, SkippedTagsAndGroups) {
  const auto stream = tiff_stream({{256, lng(10)}, {273, lng(8)}, {700, tiff::Value::byte({'<', 'x', '/', '>'})}},
                                  {{33434, rat(1, 60)}}, {{0, tiff::Value::byte({2, 3, 0, 0})}, {1, ascii("N")}});
  const auto rows = file_tag_rows(stream);
  EXPECT_NE(find(rows, "TIFF", 256), nullptr);
  EXPECT_EQ(find(rows, "TIFF", 273), nullptr);
  EXPECT_EQ(find(rows, "TIFF", 700), nullptr);
  EXPECT_EQ(find(rows, "TIFF", 34665), nullptr);
  EXPECT_EQ(find(rows, "EXIF", 33434)->value, "1/60 s");
  EXPECT_EQ(find(rows, "GPS", 0)->value, "2, 3, 0, 0");
  EXPECT_EQ(rows.back().group, "GPS");
}

TEST(TagRows, RawCompressionFromTheCfaSubIfd) {
  for (auto [code, text] : {std::pair<std::uint16_t, std::string_view>{7, "Lossless JPEG"}, {34892, "Lossy JPEG"}}) {
    tiff::IfdBuilder root;
    root.set(259, shrt(1));
    tiff::IfdBuilder preview;
    preview.set(262, shrt(2));
    preview.set(259, shrt(6));
    tiff::IfdBuilder raw;
    raw.set(262, shrt(32803));
    raw.set(259, shrt(code));
    root.subifds = {preview, raw};
    tiff::TiffWriter w;
    auto stream = w.write({root});
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(find(file_tag_rows(*stream), "TIFF", 259)->value, text);
  }
}

TEST(TagRows, JpegWithoutOrWithDamagedExif) {
  EXPECT_TRUE(file_tag_rows(jpeg({})).empty());
  const auto damaged = jpeg({segment(0xE1, std::string_view("Exif\0\0", 6), bytes_of("II*\0garbage"))});
  EXPECT_TRUE(file_tag_rows(damaged).empty());
  const auto good = jpeg({segment(0xE1, std::string_view("Exif\0\0", 6), tiff_stream({{259, shrt(7)}}))});
  EXPECT_EQ(find(file_tag_rows(good), "TIFF", 259)->value, "JPEG");
}

TEST(TagRows, SharedRawFiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto nef = file_tag_rows(read_file(data / "raw/nikon/exiftool_Nikon.nef"));
  ASSERT_FALSE(nef.empty());
  ASSERT_NE(find(nef, "TIFF", 271), nullptr);
  EXPECT_EQ(find(nef, "TIFF", 271)->value, "NIKON CORPORATION");
  // The maker note's compression code names the raw coding.
  EXPECT_EQ(find(nef, "TIFF", 259)->value, "Lossy (type 1)");
  const auto rw2 = file_tag_rows(read_file(data / "raw/panasonic/exiftool_Panasonic.rw2"));
  EXPECT_FALSE(rw2.empty());
}

}  // namespace
}  // namespace osprane::meta::tags
