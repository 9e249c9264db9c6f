#include <gtest/gtest.h>

#include <cmath>

#include "base/testing/shared_data.h"
#include "meta/exif.h"
#include "meta/internal/testing_util.h"
#include "meta/iptc.h"
#include "tiff/reader.h"

namespace osprane::meta {
namespace {

using namespace testing;

Metadata read(const Tags& ifd0, const Tags& exif = {}, const Tags& gps = {}) {
  return exif::read_exif(with_exif_header(tiff_stream(ifd0, exif, gps)));
}

TEST(ExifHeader, SkipsTheIdentifierOnlyWhenByteFourIsZero) {
  const auto stream = tiff_stream({{271, ascii("Canon")}});
  std::vector<std::uint8_t> one = with_exif_header(stream);
  one[5] = 1;
  EXPECT_EQ(exif::read_exif(one).make, "Canon");
  EXPECT_EQ(exif::read_exif(stream).make, "Canon");
  std::vector<std::uint8_t> bad = {'E', 'x', 'i', 'f', 1, 0};
  bad.insert(bad.end(), stream.begin(), stream.end());
  EXPECT_FALSE(exif::try_read_exif(bad).has_value());
  EXPECT_EQ(exif::read_exif(bad), Metadata{});
}

TEST(ExifReading, TextsAreTrimmedAndBlankMeansAbsent) {
  Metadata m = read({{271, ascii("   ")}, {272, ascii("")}, {305, ascii("  Tool 1.0 ")}, {50708, ascii("Unique")}},
                    {{42035, ascii("\0\0")}});
  EXPECT_FALSE(m.make.has_value());
  EXPECT_EQ(m.model, "Unique");
  EXPECT_EQ(m.software, "Tool 1.0");
  EXPECT_FALSE(m.lens_make.has_value());
}

TEST(ExifReading, ExposureApexFallbacks) {
  Metadata a = read({{271, ascii("X")}}, {{33434, rat(0, 1)}, {37377, srat(6965784, 1000000)}});
  ASSERT_TRUE(a.exposure_time.has_value());
  EXPECT_NEAR(*a.exposure_time, std::pow(2.0, -6.965784), 1e-12);
  EXPECT_FALSE(read({{271, ascii("X")}}, {{33434, rat(1, 0)}}).exposure_time.has_value());
  Metadata f = read({{271, ascii("X")}}, {{37378, rat(3, 1)}});
  ASSERT_TRUE(f.f_number.has_value());
  EXPECT_NEAR(*f.f_number, std::pow(2.0, 1.5), 1e-12);
  EXPECT_FALSE(read({{271, ascii("X")}}, {{37378, rat(70, 1)}}).f_number.has_value());
  // IFD0 is the fallback directory for the direct tags.
  EXPECT_EQ(read({{33434, rat(1, 250)}}).exposure_time, 1.0 / 250);
}

TEST(ExifReading, IsoRules) {
  struct Case {
    Tags exif;
    std::optional<std::uint32_t> iso;
  };
  const Case cases[] = {
      {{{34855, shrt(65535)}, {34866, lng(102400)}}, 102400},
      {{{34855, shrt(65535)}}, 65535},
      {{{34866, lng(0)}, {34867, lng(400)}}, std::nullopt},
      {{{34867, lng(400)}}, 400},
      {{{34855, shrt(200)}, {34866, lng(102400)}}, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(read({{271, ascii("X")}}, c.exif).iso, c.iso);
}

TEST(ExifReading, OrientationAndRatingRanges) {
  EXPECT_EQ(read({{274, shrt(6)}}).orientation, geom::Orientation::Rotate90);
  EXPECT_FALSE(read({{274, shrt(9)}}).orientation.has_value());
  EXPECT_FALSE(read({{274, shrt(0)}}).orientation.has_value());
  EXPECT_EQ(read({{18246, tiff::Value::sshort({-5})}}).rating, -1);
  EXPECT_EQ(read({{18246, shrt(7)}}).rating, 5);
  EXPECT_EQ(read({{18246, shrt(3)}}).rating, 3);
}

TEST(ExifReading, GpsPositions) {
  const Tags base_gps = {{1, ascii("S")}, {2, tiff::Value::rational({{50, 1}, {30, 1}, {0, 1}})},
                         {3, ascii("W")}, {4, tiff::Value::rational({{10, 1}})}, {5, tiff::Value::byte({1})},
                         {6, rat(120, 1)}};
  Metadata m = read({{271, ascii("X")}}, {}, base_gps);
  ASSERT_TRUE(m.gps.has_value());
  EXPECT_DOUBLE_EQ(m.gps->latitude, -50.5);
  EXPECT_DOUBLE_EQ(m.gps->longitude, -10.0);
  EXPECT_EQ(m.gps->altitude, -120.0);
  EXPECT_FALSE(read({{271, ascii("X")}}, {}, {{2, tiff::Value::rational({{95, 1}})}, {4, rat(1, 1)}}).gps);
  EXPECT_FALSE(read({{271, ascii("X")}}, {}, {{2, rat(45, 1)}}).gps);
}

// Broken writers leave 0/0 in GPS coordinates; such a rational is no number,
// and a coordinate built from one is no position (not 0 degrees).
TEST(ExifReading, GpsZeroDenominatorMeansNoPosition) {
  const auto r = [](std::initializer_list<tiff::URational> v) { return tiff::Value::rational(v); };
  const tiff::Value good_lat = r({{50, 1}, {30, 1}, {0, 1}});
  const tiff::Value good_lon = r({{10, 1}, {0, 1}, {0, 1}});
  struct Case {
    const char* what;
    tiff::Value lat;
    tiff::Value lon;
    bool position;
  };
  const Case cases[] = {
      {"all 0/0", r({{0, 0}, {0, 0}, {0, 0}}), r({{0, 0}, {0, 0}, {0, 0}}), false},
      {"latitude 0/0", r({{0, 0}, {0, 0}, {0, 0}}), good_lon, false},
      {"longitude degrees x/0", good_lat, r({{10, 0}, {0, 1}, {0, 1}}), false},
      {"seconds 0/0", r({{50, 1}, {30, 1}, {0, 0}}), good_lon, false},
      {"well formed", good_lat, good_lon, true},
  };
  for (const Case& c : cases) {
    const Metadata m = read({{271, ascii("X")}}, {},
                            {{1, ascii("N")}, {2, c.lat}, {3, ascii("E")}, {4, c.lon}, {6, rat(100, 1)}});
    EXPECT_EQ(m.gps.has_value(), c.position) << c.what;
  }
  // An altitude of x/0 is no altitude; the position stays.
  const Metadata m = read({{271, ascii("X")}}, {}, {{2, good_lat}, {4, good_lon}, {6, rat(100, 0)}});
  ASSERT_TRUE(m.gps.has_value());
  EXPECT_FALSE(m.gps->altitude.has_value());
}

// exiftool, the peer, shows no position either for a real file whose GPS
// coordinates are 0/0.
TEST(ExifReading, GpsZeroDenominatorAgreesWithExiftool) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  const tiff::Value zero = tiff::Value::rational({{0, 0}, {0, 0}, {0, 0}});
  const auto file = tiff_stream({{271, ascii("X")}}, {}, {{1, ascii("N")}, {2, zero}, {3, ascii("E")}, {4, zero}});
  osprane::testing::TempDir dir;
  const auto path = dir.path() / "zero-gps.tif";
  write_file(path, file);
  int status = 0;
  const std::string shown =
      osprane::testing::run_command("exiftool -n -s -s -s -Composite:GPSPosition '" + path.string() + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown, "");
  EXPECT_FALSE(exif::read_exif(file).gps.has_value());
}

TEST(ExifReading, LensSpecificationSources) {
  // Three LensSpecification values hide a usable DNG LensInfo.
  Metadata m = read({{271, ascii("Canon")}, {50736, tiff::Value::rational({{24, 1}, {70, 1}, {28, 10}, {28, 10}})}},
                    {{42034, tiff::Value::rational({{24, 1}, {70, 1}, {28, 10}})}});
  EXPECT_FALSE(m.lens_spec.has_value());
  Metadata dng = read({{271, ascii("Canon")}, {50736, tiff::Value::rational({{24, 1}, {70, 1}, {28, 10}, {4, 1}})}});
  ASSERT_TRUE(dng.lens_spec.has_value());
  EXPECT_EQ((*dng.lens_spec)[3], 4.0);
}

TEST(ExifReading, NikonMakerNoteLensData) {
  auto nikon_note = [](std::vector<tiff::URational> lens) {
    tiff::IfdBuilder note;
    note.set(132, tiff::Value::rational(std::move(lens)));
    tiff::TiffWriter w;
    w.byte_order = tiff::ByteOrder::Big;
    std::vector<std::uint8_t> inner = *w.write({note});
    std::vector<std::uint8_t> out = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
  };
  Metadata good = read({{271, ascii("nikon corporation")}},
                       {{37500, tiff::Value::undefined(nikon_note({{24, 1}, {70, 1}, {28, 10}, {28, 10}}))}});
  ASSERT_TRUE(good.lens_spec.has_value());
  EXPECT_EQ(*good.lens_spec, (std::array<double, 4>{24, 70, 2.8, 2.8}));
  Metadata bad = read({{271, ascii("NIKON")}},
                      {{37500, tiff::Value::undefined(nikon_note({{24, 1}, {18, 1}, {28, 10}, {28, 10}}))}});
  EXPECT_FALSE(bad.lens_spec.has_value());
}

TEST(ExifReading, CaptureTimeCompanions) {
  Metadata m = read({{306, ascii("2020:01:01 00:00:00")}},
                    {{36867, ascii("garbage")}, {36868, ascii("2021:02:03 04:05:06")}, {37521, ascii("99")},
                     {37522, ascii("25")}, {36882, ascii("+02:00")}});
  ASSERT_TRUE(m.captured.has_value());
  EXPECT_EQ(m.captured->year, 2021);
  EXPECT_EQ(m.captured->subsec_ms, 250);
  EXPECT_EQ(m.captured->offset_minutes, 120);
  // IFD0's DateTime takes its companions from EXIF only.
  Metadata ifd0_only = read({{306, ascii("2020:01:01 10:00:00")}, {37520, ascii("5")}}, {{42035, ascii("L")}});
  ASSERT_TRUE(ifd0_only.captured.has_value());
  EXPECT_EQ(ifd0_only.captured->subsec_ms, 0);
  EXPECT_FALSE(ifd0_only.captured->offset_minutes.has_value());
}

TEST(ExifReading, FlashAndSizes) {
  EXPECT_EQ(read({{271, ascii("X")}}, {{37385, shrt(25)}}).flash, (Flash{25, true}));
  EXPECT_EQ(read({{271, ascii("X")}}, {{37385, shrt(16)}}).flash, (Flash{16, false}));
  Metadata s = read({{256, lng(100)}, {257, lng(0)}}, {{40962, lng(0)}, {40963, lng(50)}});
  EXPECT_EQ(s.width, 100u);
  EXPECT_EQ(s.height, 50u);
  EXPECT_EQ(read({{257, lng(0)}}).height, 0u);
}

TEST(ExifReading, EmbeddedXmpWinsUserFieldsAndIptcFills) {
  const std::string packet =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/" )"
      R"(xmp:Rating="3" tiff:Make="XmpMake" tiff:Model="XmpModel"/></rdf:RDF></x:xmpmeta>)";
  const std::vector<std::uint8_t> iptc = {0x1C, 2, 120, 0, 7, 'c', 'a', 'p', 't', 'i', 'o', 'n'};
  Metadata m = read({{271, ascii("ExifMake")},
                     {700, tiff::Value::byte(bytes_of(packet))},
                     {18246, shrt(5)},
                     {33723, tiff::Value::undefined(iptc)}});
  EXPECT_EQ(m.rating, 3);
  EXPECT_EQ(m.make, "ExifMake");
  EXPECT_EQ(m.model, "XmpModel");
  EXPECT_EQ(m.description, "caption");
}

TEST(ExifReading, IptcStoredAsLongsIsReencoded) {
  std::vector<std::uint8_t> iptc = {0x1C, 2, 120, 0, 4, 'a', 'b', 'c', 'd'};
  while (iptc.size() % 4 != 0) iptc.push_back(0);
  for (auto order : {tiff::ByteOrder::Little, tiff::ByteOrder::Big}) {
    std::vector<std::uint32_t> longs;
    for (std::size_t i = 0; i < iptc.size(); i += 4) {
      const std::uint8_t* p = &iptc[i];
      longs.push_back(order == tiff::ByteOrder::Little
                          ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                std::uint32_t(p[3]) << 24
                          : std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
                                std::uint32_t(p[0]) << 24);
    }
    auto stream = tiff_stream({{33723, tiff::Value::long_(longs)}}, {}, {}, order);
    EXPECT_EQ(exif::read_exif(stream).description, "abcd");
  }
}

TEST(ExifWriting, EmptyRecordHasOnlyTheExifPointerAndVersion) {
  const auto bytes = exif::write_exif(Metadata{});
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes[0], 'I');
  auto t = tiff::Tiff::parse(bytes);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->ifds[0].entries.size(), 1u);
  EXPECT_EQ(t->ifds[0].entries[0].tag, 34665);
  ASSERT_NE(t->exif(), nullptr);
  ASSERT_EQ(t->exif()->entries.size(), 1u);
  EXPECT_EQ(t->exif()->string(36864), "0232");
  EXPECT_EQ(t->gps(), nullptr);
}

TEST(ExifWriting, ValuesAndConversions) {
  Metadata m;
  m.make = "";
  m.model = "Body";
  m.captured = DateTime{2023, 7, 4, 9, 5, 3, 120, std::int16_t{60}};
  m.orientation = geom::Orientation::Rotate90;
  m.iso = 102400;
  m.exposure_time = 0.0;
  m.exposure_bias = 0.0;
  m.gps = Gps{-33.8568, 151.2153, std::nullopt};
  auto t = tiff::Tiff::parse(exif::write_exif(m));
  ASSERT_TRUE(t.has_value());
  const tiff::Ifd& ifd0 = t->ifds[0];
  EXPECT_FALSE(ifd0.contains(271));
  EXPECT_EQ(ifd0.string(306), "2023:07:04 09:05:03");
  EXPECT_EQ(ifd0.u16(274), 6);
  const tiff::Ifd* exif = t->exif();
  ASSERT_NE(exif, nullptr);
  EXPECT_EQ(exif->string(36867), "2023:07:04 09:05:03");
  EXPECT_FALSE(exif->contains(37521));
  EXPECT_FALSE(exif->contains(36881));
  EXPECT_EQ(exif->u16(34855), 65535);
  EXPECT_FALSE(exif->contains(33434));
  EXPECT_EQ(exif->f64(37380), 0.0);
  const tiff::Ifd* gps = t->gps();
  ASSERT_NE(gps, nullptr);
  EXPECT_EQ(gps->string(1), "S");
  const auto lat = gps->value(2)->elements<tiff::URational>();
  ASSERT_EQ(lat.size(), 3u);
  EXPECT_EQ(lat[0], (tiff::URational{33, 1}));
  EXPECT_EQ(lat[1], (tiff::URational{51, 1}));
  EXPECT_EQ(lat[2], (tiff::URational{24480, 1000}));
  EXPECT_FALSE(gps->contains(5));
  EXPECT_FALSE(gps->contains(6));
  m.gps->altitude = -12.5;
  auto with_alt = tiff::Tiff::parse(exif::write_exif(m));
  EXPECT_EQ(with_alt->gps()->u32(5), 1u);
  EXPECT_EQ(with_alt->gps()->f64(6), 12.5);
}

TEST(ExifWriting, ReadsBackThroughTheReader) {
  Metadata m;
  m.make = "Make";
  m.model = "Model";
  m.software = "Soft";
  m.creator = "Ann";
  m.copyright = "(c) Ann";
  m.description = "Caption";
  m.orientation = geom::Orientation::Rotate270;
  m.exposure_time = 1.0 / 250;
  m.f_number = 2.8;
  m.focal_length = 35;
  m.iso = 800;
  m.lens_make = "LensCo";
  m.lens_model = "50mm";
  m.exposure_bias = -0.7;
  m.captured = DateTime{2022, 12, 31, 23, 59, 58, 0, std::nullopt};
  m.gps = Gps{48.8566, -2.3517, 35.5};
  Metadata back = exif::read_exif(exif::write_exif(m));
  EXPECT_EQ(back.make, m.make);
  EXPECT_EQ(back.model, m.model);
  EXPECT_EQ(back.software, m.software);
  EXPECT_EQ(back.creator, m.creator);
  EXPECT_EQ(back.copyright, m.copyright);
  EXPECT_EQ(back.description, m.description);
  EXPECT_EQ(back.orientation, m.orientation);
  EXPECT_NEAR(*back.exposure_time, *m.exposure_time, 1e-9);
  EXPECT_NEAR(*back.f_number, 2.8, 1e-9);
  EXPECT_NEAR(*back.focal_length, 35, 1e-9);
  EXPECT_EQ(back.iso, 800u);
  EXPECT_EQ(back.lens_make, m.lens_make);
  EXPECT_EQ(back.lens_model, m.lens_model);
  EXPECT_NEAR(*back.exposure_bias, -0.7, 1e-9);
  EXPECT_EQ(back.captured, m.captured);
  ASSERT_TRUE(back.gps.has_value());
  EXPECT_NEAR(back.gps->latitude, 48.8566, 1.0 / 3600000);
  EXPECT_NEAR(back.gps->longitude, -2.3517, 1.0 / 3600000);
  EXPECT_NEAR(*back.gps->altitude, 35.5, 1e-9);
}

}  // namespace
}  // namespace osprane::meta
