#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/testing/shared_data.h"
#include "base/text.h"
#include "json/value.h"
#include "meta/container.h"
#include "meta/exif.h"
#include "meta/extract.h"
#include "meta/internal/file_reads.h"
#include "meta/internal/testing_util.h"
#include "meta/xmp.h"
#include "tiff/tiff.h"

namespace osprane::meta {
namespace {

using osprane::testing::run_command;
using osprane::testing::TempDir;
using namespace meta::testing;

std::string exif_date(const DateTime& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u:%02u:%02u %02u:%02u:%02u", unsigned{d.year}, unsigned{d.month},
                unsigned{d.day}, unsigned{d.hour}, unsigned{d.minute}, unsigned{d.second});
  return buf;
}

// exiftool's -j -n -G objects of the files, in their order (one process).
std::vector<json::Value> exiftool_json(const std::vector<std::filesystem::path>& files) {
  std::string command = "exiftool -j -n -G";
  for (const auto& f : files) command += " '" + f.string() + "'";
  const std::string out = run_command(command + " 2>/dev/null");
  auto v = json::parse(out);
  EXPECT_TRUE(v.has_value()) << out;
  if (!v || !v->if_array()) return {};
  return *v->if_array();
}

json::Value exiftool_json(const std::filesystem::path& file) {
  auto all = exiftool_json(std::vector<std::filesystem::path>{file});
  return all.empty() ? json::Value{} : all.front();
}

std::optional<std::string> text_of(const json::Value& v) {
  if (const auto* s = v.if_string()) return *s;
  if (auto d = v.as_f64()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return std::string(buf);
  }
  return std::nullopt;
}

// Compares every field exiftool reports (under the group our precedence
// reads first) with the record; returns the number of fields compared.
int compare_with_exiftool(const json::Value& tool, const Metadata& m, bool xmp_user_fields) {
  int compared = 0;
  auto text = [&](std::string_view key, const std::optional<std::string>& ours) {
    const json::Value* v = tool.find(key);
    if (v == nullptr) return;
    ++compared;
    auto t = text_of(*v);
    ASSERT_TRUE(ours.has_value()) << key;
    // exiftool keeps trailing blanks that the record trims.
    EXPECT_EQ(*ours, std::string(base::trim_white_space(*t))) << key;
  };
  auto number = [&](std::string_view key, std::optional<double> ours, double tolerance, bool positive = false) {
    const json::Value* v = tool.find(key);
    if (v == nullptr || !v->as_f64()) return;
    ++compared;
    if (positive && !(*v->as_f64() > 0)) {
      // The record keeps only plausible values; exiftool shows what is stored.
      EXPECT_FALSE(ours.has_value()) << key;
      return;
    }
    ASSERT_TRUE(ours.has_value()) << key;
    EXPECT_NEAR(*ours, *v->as_f64(), tolerance) << key;
  };
  auto opt = [](auto o) -> std::optional<double> {
    if (!o) return std::nullopt;
    return static_cast<double>(*o);
  };
  text("EXIF:Make", m.make);
  text("EXIF:Model", m.model);
  text("EXIF:LensModel", m.lens_model);
  text("EXIF:Software", m.software);
  number("EXIF:ExposureTime", m.exposure_time, 1e-9, true);
  number("EXIF:FNumber", m.f_number, 1e-9, true);
  number("EXIF:FocalLength", m.focal_length, 1e-9, true);
  number("EXIF:ISO", opt(m.iso), 0, true);
  number("EXIF:Orientation",
         m.orientation ? std::optional<double>(geom::exif_number(*m.orientation)) : std::nullopt, 0);
  if (tool.find("EXIF:DateTimeOriginal") != nullptr && m.captured) {
    text("EXIF:DateTimeOriginal", exif_date(*m.captured));
  }
  if (tool.find("Composite:GPSLatitude") != nullptr) {
    number("Composite:GPSLatitude", m.gps ? std::optional(m.gps->latitude) : std::nullopt, 1e-6);
    number("Composite:GPSLongitude", m.gps ? std::optional(m.gps->longitude) : std::nullopt, 1e-6);
    number("Composite:GPSAltitude", m.gps ? m.gps->altitude : std::nullopt, 1e-6);
  }
  if (xmp_user_fields) {
    text("XMP:Title", m.title);
    text("XMP:Description", m.description);
    number("XMP:Rating", opt(m.rating), 0);
    if (const json::Value* s = tool.find("XMP:Subject")) {
      ++compared;
      std::vector<std::string> expected;
      if (const auto* a = s->if_array()) {
        for (const auto& e : *a) expected.push_back(*text_of(e));
      } else {
        expected.push_back(*text_of(*s));
      }
      EXPECT_EQ(m.keywords, expected);
    }
  }
  return compared;
}

constexpr std::string_view kWriteArgs =
    "-Make=Canon -Model='Canon EOS R5' -LensModel='RF24-70mm F2.8 L IS USM' -ExposureTime=1/250 -FNumber=2.8 "
    "-ISO=800 -FocalLength=35 -Orientation#=6 -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3517 "
    "-GPSLongitudeRef=W -GPSAltitude=35 -GPSAltitudeRef#=1 -DateTimeOriginal='2023:07:04 09:05:03' "
    "-XMP-dc:Title='A title' -XMP-dc:Description='A caption' -XMP-dc:Subject=one -XMP-dc:Subject=two "
    "-XMP-xmp:Rating=3 -IPTC:Keywords=iptc-only "
    "'-RegionInfo={AppliedToDimensions={W=16,H=12,Unit=pixel},RegionList=[{Area={X=0.5,Y=0.5,W=0.2,H=0.4,"
    "Unit=normalized},Name=Ann,Type=Face},{Area={X=8,Y=6,W=4,H=6,Unit=pixel},Type=Pet}]}'";

class ExtractAgainstExiftool : public ::testing::TestWithParam<std::string> {};

TEST_P(ExtractAgainstExiftool, SameValues) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  OSPRANE_REQUIRE_TOOL("convert");
  TempDir dir;
  const auto file = dir.path() / ("photo." + GetParam());
  int status = 0;
  run_command("convert -size 16x12 xc:gray '" + file.string() + "'", &status);
  ASSERT_EQ(status, 0);
  run_command("exiftool -q -overwrite_original " + std::string(kWriteArgs) + " '" + file.string() + "'", &status);
  ASSERT_EQ(status, 0);
  const Metadata m = extract(read_file(file));
  EXPECT_GE(compare_with_exiftool(exiftool_json(file), m, true), 16);
  EXPECT_EQ(m.orientation, geom::Orientation::Rotate90);
  ASSERT_TRUE(m.gps.has_value());
  EXPECT_NEAR(*m.gps->altitude, -35, 1e-9);
  // XMP keywords replace the IPTC ones entirely.
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(m.regions.size(), 2u);
  EXPECT_EQ(m.regions[0].kind, RegionKind::face());
  EXPECT_EQ(m.regions[0].name, "Ann");
  EXPECT_NEAR(m.regions[0].rect.x0, 0.4, 1e-12);
  EXPECT_NEAR(m.regions[0].rect.y1, 0.7, 1e-12);
  EXPECT_EQ(m.regions[1].kind, RegionKind::pet());
  EXPECT_NEAR(m.regions[1].rect.x0, 6.0 / 16, 1e-12);
  EXPECT_NEAR(m.regions[1].rect.y0, 3.0 / 12, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Containers, ExtractAgainstExiftool, ::testing::Values("jpg", "tif"));

TEST(Extract, IptcFillsWhatXmpLacks) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  OSPRANE_REQUIRE_TOOL("convert");
  TempDir dir;
  const auto file = dir.path() / "iptc.jpg";
  int status = 0;
  run_command("convert -size 8x8 xc:gray '" + file.string() + "'", &status);
  run_command("exiftool -q -overwrite_original -IPTC:Keywords=c -IPTC:Caption-Abstract=Cap -Artist=ExifArtist "
              "-XMP-dc:Creator=XmpCreator -XMP-tiff:Make=XmpMake -Make=ExifMake '" + file.string() + "'",
              &status);
  ASSERT_EQ(status, 0);
  const Metadata m = extract(read_file(file));
  EXPECT_EQ(m.keywords, std::vector<std::string>{"c"});
  EXPECT_EQ(m.description, "Cap");
  EXPECT_EQ(m.creator, "XmpCreator");
  EXPECT_EQ(m.make, "ExifMake");
}

TEST(Extract, PrecedenceBetweenBlocks) {
  const auto exif_block = with_exif_header(
      tiff_stream({{271, ascii("ExifMake")}, {18246, shrt(5)}}, {{33434, rat(0, 1)}}));
  auto xmp_packet = [](std::string props) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" " +
           props + "/></rdf:RDF></x:xmpmeta>";
  };
  auto file_with = [&](const std::string& packet) {
    std::vector<std::vector<std::uint8_t>> segs = {segment(0xE1, "", exif_block)};
    if (!packet.empty()) segs.push_back(segment(0xE1, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29),
                                                bytes_of(packet)));
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    for (const auto& s : segs) out.insert(out.end(), s.begin(), s.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
  };
  const Metadata both = extract(file_with(xmp_packet(
      "xmp:Rating=\"2\" tiff:Make=\"XmpMake\" exif:ExposureTime=\"1/60\" exif:DateTimeOriginal=\"2020-01-02T03:04:05\"")));
  EXPECT_EQ(both.rating, 2);
  EXPECT_EQ(both.make, "ExifMake");
  EXPECT_DOUBLE_EQ(*both.exposure_time, 1.0 / 60);
  ASSERT_TRUE(both.captured.has_value());
  EXPECT_EQ(both.captured->year, 2020);
  const Metadata exif_only = extract(file_with(xmp_packet("tiff:Model=\"M\"")));
  EXPECT_EQ(exif_only.rating, 5);
  const Metadata broken = extract(file_with("<x:xmpmeta><a>Tom & Jerry</a></x:xmpmeta>"));
  EXPECT_EQ(broken, exif::read_exif(exif_block));
  EXPECT_EQ(extract(bytes_of("not an image at all")), Metadata{});
}

// A JPEG carrying the block write_exif makes reads back in exiftool with the
// record's values.
TEST(Extract, WrittenExifReadsInExiftool) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  OSPRANE_REQUIRE_TOOL("convert");
  TempDir dir;
  const auto base_file = dir.path() / "base.jpg";
  int status = 0;
  run_command("convert -size 8x8 xc:gray -strip '" + base_file.string() + "'", &status);
  ASSERT_EQ(status, 0);
  const auto base_bytes = read_file(base_file);
  Metadata m;
  m.make = "Make Co";
  m.model = "Model 1";
  m.software = "Pellora";
  m.creator = "Ann";
  m.copyright = "(c) Ann";
  m.description = "Caption";
  m.orientation = geom::Orientation::Rotate180;
  m.exposure_time = 1.0 / 125;
  m.f_number = 5.6;
  m.focal_length = 85;
  m.iso = 1600;
  m.lens_make = "LensCo";
  m.lens_model = "85mm";
  m.exposure_bias = -1.0 / 3;
  m.captured = DateTime{2024, 1, 2, 3, 4, 5, 0, std::nullopt};
  m.gps = Gps{-33.8568, 151.2153, -12.5};
  const auto block = exif::write_exif(m);
  std::vector<std::uint8_t> file = {0xFF, 0xD8};
  const auto seg = segment(0xE1, std::string_view("Exif\0\0", 6), block);
  file.insert(file.end(), seg.begin(), seg.end());
  file.insert(file.end(), base_bytes.begin() + 2, base_bytes.end());
  const auto path = dir.path() / "ours.jpg";
  write_file(path, file);
  const json::Value tool = exiftool_json(path);
  auto str = [&](std::string_view k) { return tool.find(k) ? text_of(*tool.find(k)) : std::nullopt; };
  auto num = [&](std::string_view k) { return tool.find(k) ? tool.find(k)->as_f64() : std::nullopt; };
  EXPECT_EQ(str("EXIF:Make"), "Make Co");
  EXPECT_EQ(str("EXIF:Model"), "Model 1");
  EXPECT_EQ(str("EXIF:Software"), "Pellora");
  EXPECT_EQ(str("EXIF:Artist"), "Ann");
  EXPECT_EQ(str("EXIF:Copyright"), "(c) Ann");
  EXPECT_EQ(str("EXIF:ImageDescription"), "Caption");
  EXPECT_EQ(num("EXIF:Orientation"), 3);
  EXPECT_NEAR(*num("EXIF:ExposureTime"), 1.0 / 125, 1e-6);
  EXPECT_NEAR(*num("EXIF:FNumber"), 5.6, 1e-6);
  EXPECT_NEAR(*num("EXIF:FocalLength"), 85, 1e-6);
  EXPECT_EQ(num("EXIF:ISO"), 1600);
  EXPECT_EQ(str("EXIF:LensMake"), "LensCo");
  EXPECT_EQ(str("EXIF:LensModel"), "85mm");
  EXPECT_NEAR(*num("EXIF:ExposureCompensation"), -1.0 / 3, 1e-4);
  EXPECT_EQ(str("EXIF:DateTimeOriginal"), "2024:01:02 03:04:05");
  EXPECT_EQ(str("EXIF:ModifyDate"), "2024:01:02 03:04:05");
  EXPECT_NEAR(*num("Composite:GPSLatitude"), -33.8568, 1e-6);
  EXPECT_NEAR(*num("Composite:GPSLongitude"), 151.2153, 1e-6);
  EXPECT_NEAR(*num("Composite:GPSAltitude"), -12.5, 1e-6);
  EXPECT_EQ(str("EXIF:ExifVersion"), "0232");
  // And our own extraction agrees.
  EXPECT_EQ(extract(file).make, m.make);
}

TEST(Extract, SharedSamplesAgreeWithExiftool) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  std::vector<std::filesystem::path> files;
  for (const char* sub : {"metadata/exiftool", "metadata/exifr", "metadata"}) {
    for (const auto& entry : std::filesystem::directory_iterator(data / sub)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".jpg" && ext != ".tif") continue;
      // Its camera names sit in the EXIF directory instead of IFD0 and its
      // GPS angles are texts; the record reads neither by design.
      if (entry.path().filename() == "goexif_geodegrees_as_string.jpg") continue;
      files.push_back(entry.path());
    }
  }
  const std::vector<json::Value> tool = exiftool_json(files);
  ASSERT_EQ(tool.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    compare_with_exiftool(tool[i], extract(read_file(files[i])), false);
  }
  EXPECT_GT(files.size(), 20u);
}

std::vector<std::filesystem::path> shared_samples(const std::filesystem::path& data) {
  std::vector<std::filesystem::path> files;
  for (const char* sub : {"images", "metadata", "dng", "raw"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data / sub)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Reading a file in parts gives the record its bytes give, for every kind
// of container among the shared samples: with the real read sizes, and
// with sizes so small that every structure lies beyond the first read and
// every read fetches a few bytes.
TEST(ExtractFile, SameRecordAsTheFileBytes) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto files = shared_samples(data);
  std::size_t with_make = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const Metadata whole = extract(read_file(path));
    const auto from_file = extract_file(path);
    ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
    EXPECT_EQ(*from_file, whole);
    for (const file_reads::ReadSizes sizes : {file_reads::ReadSizes{16, 1}, file_reads::ReadSizes{100, 700}}) {
      const auto in_small_parts = file_reads::extract_file(path, sizes);
      ASSERT_TRUE(in_small_parts.has_value());
      EXPECT_EQ(*in_small_parts, whole) << "head " << sizes.head << ", block " << sizes.block;
    }
    with_make += from_file->make.has_value();
  }
  EXPECT_GT(files.size(), 150u);
  EXPECT_GT(with_make, 40u);
}

// A TIFF file is read in place as its own EXIF block; the record must be
// the one its blocks give when taken apart and merged by precedence.
TEST(ExtractFile, TiffFilesReadInPlaceFollowTheBlockPrecedence) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  std::size_t tiff_files = 0;
  for (const auto& path : shared_samples(data)) {
    const auto bytes = read_file(path);
    if (!tiff::Tiff::sniff(bytes)) continue;
    SCOPED_TRACE(path.string());
    ++tiff_files;
    const container::Embedded blocks = container::embedded(bytes);
    Metadata expected;
    if (blocks.exif) expected = exif::read_exif(*blocks.exif);
    if (blocks.iptc) fill_missing(expected, iptc_record(*blocks.iptc));
    if (blocks.xmp) {
      if (auto x = xmp::parse_xmp(*blocks.xmp)) {
        overlay_user_fields(expected, x->meta);
        fill_missing(expected, x->meta);
      }
    }
    EXPECT_EQ(extract(bytes), expected);
  }
  EXPECT_GT(tiff_files, 20u);
}

TEST(ExtractFile, UnreadableFilesAreErrors) {
  TempDir dir;
  const auto missing = extract_file(dir.path() / "missing.jpg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  const auto folder = extract_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::errc::invalid_argument);
  // A file without metadata is no error: an empty record.
  write_file(dir.path() / "empty.jpg", std::string_view{});
  const auto empty = extract_file(dir.path() / "empty.jpg");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Metadata{});
}

}  // namespace
}  // namespace osprane::meta

namespace osprane::meta {
namespace {

// Capture times of Photoshop documents and JPEG XL containers, which keep
// their EXIF and XMP in resources and boxes of their own, and of files
// whose EXIF holds only a modification date beside the creation date of
// their IPTC and XMP; the expected values are exiftool's DateTimeOriginal,
// else the creation date IPTC or XMP give (never a modification date).
TEST(ExtractCaptureTime, PhotoshopJpegXlAndCreationOverModification) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  struct Case {
    const char* file;
    std::optional<std::string> captured;
  };
  const Case cases[] = {
      {"images/psd/kif_orientation6.psd", "2025-01-18T13:05:42"},
      {"images/psd/kif_metadata.psd", "2025-01-14T11:34:51"},
      {"images/psd/oiio_psd_indexed_trans.psd", "2007-01-18T15:49:21"},
      {"images/psd/pil_hopper.psd", "2014-09-18T14:29:04"},
      {"images/jxl/exiv2_Reagan.jxl", "2004-06-21T23:37:53"},
      {"images/jxl/kif_rgb.jxl", std::nullopt},
      {"metadata/exifr/iptc-staff-photographer-example.jpg", "2007-04-19T11:03:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = data / c.file;
    if (!std::filesystem::exists(path)) continue;
    const Metadata m = extract(read_file(path));
    ASSERT_EQ(m.captured.has_value(), c.captured.has_value());
    if (c.captured) {
      EXPECT_EQ(m.captured->to_iso().substr(0, 19), *c.captured);
    }
    const auto from_file = extract_file(path);
    ASSERT_TRUE(from_file.has_value());
    EXPECT_EQ(*from_file, m);
  }
}

// Damaged resource sections and boxes end the walk without a crash.
TEST(ExtractCaptureTime, CutPhotoshopAndJpegXlFilesAreSafe) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  for (const char* file : {"images/psd/kif_metadata.psd", "images/jxl/exiv2_Reagan.jxl"}) {
    const std::filesystem::path path = data / file;
    if (!std::filesystem::exists(path)) continue;
    const auto bytes = read_file(path);
    for (std::size_t cut : {std::size_t{0}, std::size_t{13}, std::size_t{40}, bytes.size() / 3, bytes.size() - 1}) {
      if (cut > bytes.size()) continue;
      (void)extract(std::span<const std::uint8_t>(bytes.data(), cut));
      std::vector<std::uint8_t> bent = bytes;
      for (std::size_t i = 26; i < bent.size() && i < 200; i += 7) bent[i] = 0xFF;
      (void)extract(bent);
    }
  }
}

}  // namespace
}  // namespace osprane::meta
