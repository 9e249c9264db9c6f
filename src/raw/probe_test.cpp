#include "raw/probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/testing/shared_data.h"
#include "raw/testing/tiff_files.h"

namespace osprane::raw {
namespace {

using testing::IfdBuilder;
using testing::Value;
using testing::image_ifd;
using testing::write_tiff;

std::vector<std::uint8_t> bytes_of(std::string_view text, std::size_t total) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  out.resize(total, 0);
  return out;
}

TEST(Probe, MagicBytes) {
  struct Case {
    std::string head;
    std::size_t length;
    std::optional<RawFormat> format;
  } cases[] = {
      {"IIRO", 11, RawFormat::Orf},
      {"IIRO", 3, std::nullopt},
      {"MMOR", 4, RawFormat::Orf},
      {"IIRS", 8, RawFormat::Orf},
      {std::string("IIU\0", 4), 4, RawFormat::Rw2},
      {std::string("\0MRM", 4), 40, RawFormat::Mrw},
      {"FOVb", 4, RawFormat::X3f},
      {std::string("\0\0\0\x18" "ftypcrx ", 12), 12, RawFormat::Cr3},
      {std::string("\0\0\0\x18" "ftypcrx_", 12), 12, std::nullopt},
      {"FUJIFILMCCD-RAW", 15, RawFormat::Raf},
      {std::string("II\x1a\0\0\0HEAPCCDR", 14), 14, RawFormat::Crw},
      {std::string("II*\0\x10\0\0\0CR", 10), 10, RawFormat::Cr2},
      {"not a raw file at all", 40, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto file = bytes_of(c.head, c.length);
    EXPECT_EQ(probe(file), c.format) << c.head << " / " << c.length;
  }
}

TEST(Probe, RafMagicWinsOverTiff) {
  auto file = bytes_of("FUJIFILMCCD-RAW", 15);
  const auto tiff = write_tiff({image_ifd(8, 8, std::vector<std::uint8_t>(128))});
  file.insert(file.end(), tiff.begin(), tiff.end());
  std::memcpy(file.data(), "FUJIFILMCCD-RAW", 15);
  EXPECT_EQ(probe(file), RawFormat::Raf);
}

IfdBuilder with_make(IfdBuilder ifd, const std::string& make) {
  ifd.set(271, Value::ascii(make));
  return ifd;
}

TEST(Probe, DngVersionDecidesWhateverTheMake) {
  IfdBuilder ifd = with_make(image_ifd(8, 8, std::vector<std::uint8_t>(128)), "NIKON CORPORATION");
  ifd.set(50706, Value::byte({1, 4, 0, 0}));
  EXPECT_EQ(probe(write_tiff({ifd})), RawFormat::Dng);
}

TEST(Probe, VendorRules) {
  const IfdBuilder thumb = image_ifd(16, 16, std::vector<std::uint8_t>(256), 1, 2, 8);
  IfdBuilder jpeg_dir = image_ifd(16, 16, std::vector<std::uint8_t>(64), 6, 2, 8);
  // Canon: the fourth directory of the main chain must be compression 6.
  EXPECT_EQ(probe(write_tiff({with_make(thumb, "Canon"), thumb, thumb})), std::nullopt);
  EXPECT_EQ(probe(write_tiff({with_make(thumb, "Canon"), thumb, thumb, jpeg_dir})), RawFormat::Cr2);
  // Nikon with a CFA directory: NEF with two or more directories in all.
  const IfdBuilder cfa = image_ifd(16, 16, std::vector<std::uint8_t>(512));
  IfdBuilder nikon = with_make(thumb, "NIKON CORPORATION");
  nikon.subifds.push_back(cfa);
  EXPECT_EQ(probe(write_tiff({nikon})), RawFormat::Nef);
  EXPECT_EQ(probe(write_tiff({with_make(cfa, "NIKON")})), RawFormat::Nrw);
  // Sony: 8-bit without CFA data is not ARW by the make rule.
  EXPECT_EQ(probe(write_tiff({with_make(thumb, "SONY")})), std::nullopt);
  IfdBuilder sony = with_make(thumb, "SONY");
  sony.set(258, Value::short_({12}));
  EXPECT_EQ(probe(write_tiff({sony})), RawFormat::Arw);
  // Hasselblad holding Sony raw data.
  IfdBuilder hasselblad = with_make(thumb, "Hasselblad");
  hasselblad.set(28688, Value::short_({0, 0, 0, 0}));
  EXPECT_EQ(probe(write_tiff({hasselblad})), RawFormat::Arw);
  // Pentax and Ricoh with an EXIF CFA pattern.
  IfdBuilder exif;
  exif.set(41730, Value::undefined({2, 0, 2, 0, 0, 1, 1, 2}));
  IfdBuilder pentax = with_make(thumb, "PENTAX Corporation");
  pentax.set_child(34665, exif);
  EXPECT_EQ(probe(write_tiff({pentax})), RawFormat::Pef);
  IfdBuilder ricoh = with_make(thumb, "RICOH IMAGING COMPANY, LTD.");
  ricoh.set_child(34665, exif);
  EXPECT_EQ(probe(write_tiff({ricoh})), RawFormat::Pef);
  // Samsung: a Pentax maker note makes PEF, a raw compression SRW.
  IfdBuilder pentax_note = exif;
  std::vector<std::uint8_t> note = {'A', 'O', 'C', 0, 'I', 'I', 0, 0};
  pentax_note.set(37500, Value::undefined(note));
  IfdBuilder samsung_pef = with_make(thumb, "SAMSUNG");
  samsung_pef.set_child(34665, pentax_note);
  EXPECT_EQ(probe(write_tiff({samsung_pef})), RawFormat::Pef);
  IfdBuilder samsung = with_make(image_ifd(16, 16, std::vector<std::uint8_t>(64), 32770, 2, 12), "SAMSUNG");
  EXPECT_EQ(probe(write_tiff({samsung})), RawFormat::Srw);
}

TEST(Probe, GenericTiffRules) {
  const IfdBuilder small = image_ifd(160, 120, std::vector<std::uint8_t>(64), 1, 2, 8);
  // A thumbnail shell: a SubIFD four times larger each way.
  IfdBuilder shell = small;
  shell.subifds.push_back(image_ifd(640, 480, std::vector<std::uint8_t>(64), 1, 2, 8));
  EXPECT_EQ(probe(write_tiff({shell})), RawFormat::OtherTiff);
  IfdBuilder three_times = small;
  three_times.subifds.push_back(image_ifd(480, 360, std::vector<std::uint8_t>(64), 1, 2, 8));
  EXPECT_EQ(probe(write_tiff({three_times})), std::nullopt);
  // A preview container and a Leaf mosaic.
  IfdBuilder container;
  container.set(513, Value::long_({8}));
  container.set(514, Value::long_({8}));
  EXPECT_EQ(probe(write_tiff({container})), RawFormat::OtherTiff);
  IfdBuilder leaf = small;
  leaf.set(34310, Value::undefined({0}));
  EXPECT_EQ(probe(write_tiff({leaf})), RawFormat::OtherTiff);
  // CFA data that the DNG reader reads, and raw data it does not.
  IfdBuilder cfa = image_ifd(16, 16, std::vector<std::uint8_t>(512));
  cfa.set(50728, Value::rational({{1, 2}, {1, 1}, {1, 2}}));
  EXPECT_EQ(probe(write_tiff({cfa})), RawFormat::CfaTiff);
  EXPECT_EQ(probe(write_tiff({image_ifd(16, 16, std::vector<std::uint8_t>(512))})), RawFormat::OtherTiff);
  EXPECT_EQ(probe(write_tiff({small})), std::nullopt);
}

TEST(Probe, EpsonAndMamiyaStrips) {
  // ERF: ten 12-bit samples per 16 bytes, compression 32769.
  IfdBuilder erf = with_make(image_ifd(20, 2, std::vector<std::uint8_t>(20 * 16 / 10 * 2), 32769, 32803, 12), "SEIKO EPSON CORP.");
  EXPECT_EQ(probe(write_tiff({erf})), RawFormat::Erf);
  // MEF: two 12-bit samples per 3 bytes, uncompressed.
  IfdBuilder mef = with_make(image_ifd(20, 2, std::vector<std::uint8_t>(20 * 3 / 2 * 2), 1, 32803, 12), "Mamiya-OP Co.,Ltd.");
  EXPECT_EQ(probe(write_tiff({mef})), RawFormat::Mef);
  // A strip of the wrong length is neither.
  IfdBuilder short_mef = with_make(image_ifd(20, 2, std::vector<std::uint8_t>(59), 1, 32803, 12), "MAMIYA");
  EXPECT_EQ(probe(write_tiff({short_mef})), RawFormat::OtherTiff);
}

TEST(ThumbnailShell, ExifDimensionsNeedRoomInTheFile) {
  IfdBuilder small = image_ifd(100, 50, std::vector<std::uint8_t>(64), 1, 2, 8);
  IfdBuilder exif;
  exif.set(40962, Value::long_({400}));
  exif.set(40963, Value::long_({200}));
  small.set_child(34665, exif);
  auto file = write_tiff({small});
  const auto tiff = tiff::Tiff::parse(file);
  EXPECT_FALSE(thumbnail_shell(*tiff, file.size()));
  // 400 x 200 pixels need 10,000 bytes at one bit each.
  file.resize(file.size() + 10'000);
  EXPECT_EQ(thumbnail_shell(*tiff, file.size()), (ThumbnailShell{100, 50, 400, 200}));
}

TEST(Probe, NamesEverySharedRawFile) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const std::map<std::string, std::optional<RawFormat>> expected = {
      // 128-byte heads of NEF files: the Make lies past their end and
      // nothing else in them says raw.
      {"raw/_headers/filetype_fixture.nef", std::nullopt},
      {"raw/_headers/filetype_fixture2.nef", std::nullopt},
      {"raw/_headers/filetype_fixture3.nef", std::nullopt},
      {"raw/_headers/filetype_fixture4.nef", std::nullopt},
      {"raw/_headers/filetype_fixture.orf", RawFormat::Orf},
      {"raw/_headers/filetype_fixture.raf", RawFormat::Raf},
      {"raw/_headers/filetype_fixture.rw2", RawFormat::Rw2},
      {"raw/_mislabelled/mei_Issue_247-1.nef", std::nullopt},
      {"raw/_mislabelled/mei_Issue_247-3.nef", std::nullopt},
      {"raw/canon/exiftool_CanonRaw.cr2", RawFormat::Cr2},
      {"raw/canon/exiftool_CanonRaw.cr3", RawFormat::Cr3},
      {"raw/canon/exiv2_Canon-R6-pruned.CR3", RawFormat::Cr3},
      {"raw/canon/exiv2_powershot-s40.crw", RawFormat::Crw},
      {"raw/canon/filetype_fixture.cr3", RawFormat::Cr3},
      {"raw/fujifilm/exiftool_FujiFilm.raf", RawFormat::Raf},
      {"raw/nikon/exiftool_Nikon.nef", RawFormat::Nef},
      {"raw/panasonic/exiftool_Panasonic.rw2", RawFormat::Rw2},
      {"raw/panasonic/mei_Issue_419.rw2", RawFormat::Rw2},
      // Cut before its raw directory: what is left is a preview container.
      {"raw/sony/filetype_fixture-sony-zv-e10.arw", RawFormat::OtherTiff},
      {"raw/kodak/RAW_KODAK_C330_FORMAT_NONE_YRGB.raw", std::nullopt},
      {"dng/tinydng_colorchart.dng", RawFormat::Dng},
      {"dng/exiftool_DNG.dng", RawFormat::Dng},
      {"dng/exiv2_IMG_1361_iPhone.dng", RawFormat::Dng},
      {"dng/filetype_fixture-Leica-M10.dng", RawFormat::Dng},
  };
  for (const auto& [path, format] : expected) {
    if (!std::filesystem::exists(data / path)) continue;
    EXPECT_EQ(probe(osprane::testing::read_file(data / path)), format) << path;
  }
}

}  // namespace
}  // namespace osprane::raw
