#include "codecs/sniff.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/testing/profiles.h"
#include "codecs/testing/tiff_bytes.h"
#include "io/byte_writer.h"

namespace osprane::codecs::sniff {
namespace {

using testing::TiffBuilder;

std::vector<std::uint8_t> of(std::string_view text, std::size_t pad_to = 0) {
  std::vector<std::uint8_t> v(text.begin(), text.end());
  if (v.size() < pad_to) v.resize(pad_to, 0);
  return v;
}

std::optional<Format> sniff_text(std::string_view text, std::size_t pad_to = 0) { return sniff(of(text, pad_to)); }

// An ISO base media file type box: size, "ftyp", major brand, minor version,
// compatible brands.
std::vector<std::uint8_t> ftyp(std::string_view major, std::vector<std::string_view> compatible,
                               std::optional<std::uint32_t> size = std::nullopt) {
  const std::uint32_t n = size.value_or(static_cast<std::uint32_t>(16 + 4 * compatible.size()));
  std::vector<std::uint8_t> v = io::ByteWriter().be(n, 4).bytes;
  auto add = [&](std::string_view s) { v.insert(v.end(), s.begin(), s.end()); };
  add("ftyp");
  add(major);
  add(std::string_view("\0\0\0\0", 4));
  for (auto b : compatible) add(b);
  return v;
}

TEST(Sniff, Signatures) {
  struct Case {
    std::string bytes;
    std::size_t pad_to;
    std::optional<Format> want;
  };
  using std::string_literals::operator""s;
  const Case cases[] = {
      {"\xFF\xD8\xFF\xE0"s, 0, Format::Jpeg},
      {"\xFF\xD8\xFE\xE0"s, 0, std::nullopt},
      {"\x89PNG\r\n\x1A\n"s, 0, Format::Png},
      {"\x89PNG\r\n\x1A"s, 0, std::nullopt},
      {"GIF87a"s, 0, Format::Gif},
      {"GIF89a"s, 0, Format::Gif},
      {"GIF8xa"s, 0, std::nullopt},
      {"RIFF\0\0\0\0WEBP"s, 0, Format::WebP},
      {"RIFF\0\0\0\0WAVE"s, 0, std::nullopt},
      {"\xFF\x0A\0\0"s, 0, Format::Jxl},
      {"\0\0\0\x0CJXL \r\n\x87\n"s, 0, Format::Jxl},
      {"8BPS\0\x01"s, 0, Format::Psd},
      {"8BPS\0\x02"s, 0, Format::Psd},
      {"8BPS\0\x03"s, 0, std::nullopt},
      {"FUJIFILMCCD-RAW"s, 0, Format::RawOther},
      {"\0MRM"s, 0, Format::RawOther},
      {"FOVb"s, 0, Format::RawOther},
      {"II\x1A\0\0\0HEAPCCDR"s, 0, Format::RawOther},
      {"IIRO"s, 0, Format::RawOther},
      {"IIRS"s, 0, Format::RawOther},
      {"MMOR"s, 0, Format::RawOther},
      {"IIU\0"s, 0, Format::RawOther},
      {"II+\0"s, 0, Format::Tiff},
      {"MM\0+"s, 0, Format::Tiff},
      {"BM"s + std::string(12, '\0') + "\x28\0\0\0"s, 26, Format::Bmp},
      {"BM"s + std::string(12, '\0') + "\x7C\0\0\0"s, 26, Format::Bmp},
      {"BM"s + std::string(12, '\0') + "\x14\0\0\0"s, 26, std::nullopt},  // header size 20
      {"BM"s + std::string(12, '\0') + "\x28\0\0\0"s, 25, std::nullopt},  // too short
      {"abc"s, 0, std::nullopt},
      {std::string(16, '\0'), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff_text(c.bytes, c.pad_to), c.want) << "bytes: " << c.bytes;
  }
}

TEST(Sniff, IsoBaseMediaBrands) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<Format> want;
    const char* what;
  };
  const Case cases[] = {
      {ftyp("mif1", {"heic", "avif"}), Format::Avif, "an AV1 brand beats HEVC brands"},
      {ftyp("mif1", {"miaf"}), Format::Heif, "mif1 alone is HEIF"},
      {ftyp("heic", {"mif1"}), Format::Heif, "heic"},
      {ftyp("avis", {}), Format::Avif, "avis"},
      {ftyp("isom", {"crx "}), Format::RawOther, "crx anywhere is a raw"},
      {ftyp("jxl ", {}), Format::Jxl, "jxl"},
      {ftyp("isom", {"iso2"}), std::nullopt, "no known brand, and no later rule is tried"},
      {ftyp("isom", {"avif"}, 8), std::nullopt, "a size below 12 keeps only the major brand"},
      {ftyp("isom", {"avif"}, 20), Format::Avif, "the size covers the first compatible brand"},
      {ftyp("isom", {"mif1", "avif"}, 20), Format::Heif, "the size ends the list before avif"},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff(c.bytes), c.want) << c.what;
}

TEST(Sniff, BrandListStopsAt4096Bytes) {
  std::vector<std::string_view> compatible(1100, "isom");
  compatible.push_back("avif");  // at offset 16 + 4 * 1100 = 4416
  EXPECT_EQ(sniff(ftyp("mif1", compatible)), Format::Heif);
  compatible.erase(compatible.begin() + 1000, compatible.end() - 1);  // avif at 4016
  EXPECT_EQ(sniff(ftyp("mif1", compatible)), Format::Avif);
}

// A TIFF whose directories are built by the caller.
class RawTiff : public ::testing::TestWithParam<bool> {
 protected:
  TiffBuilder b{GetParam()};
};

TEST_P(RawTiff, PlainTiffIsTiff) {
  b.first(b.ifd({b.short_entry(262, 2), b.short_entry(259, 1)}));
  EXPECT_EQ(sniff(b.bytes()), Format::Tiff);
}

TEST_P(RawTiff, Canon2BytesAt8IsRawWithoutDirectories) {
  b.text("CR\x02");
  EXPECT_EQ(sniff(b.bytes()), Format::RawTiffLike);
}

TEST_P(RawTiff, PhotometricAndCompressionMarkRaws) {
  for (std::uint16_t photometric : {32803, 34892}) {
    TiffBuilder t(GetParam());
    t.first(t.ifd({t.short_entry(262, photometric)}));
    EXPECT_EQ(sniff(t.bytes()), Format::RawTiffLike) << photometric;
  }
  for (std::uint32_t compression : {32767u, 32769u, 32770u, 34316u, 34713u, 65000u, 65535u}) {
    TiffBuilder t(GetParam());
    t.first(t.ifd({t.long_entry(259, compression)}));
    EXPECT_EQ(sniff(t.bytes()), Format::RawTiffLike) << compression;
  }
  TiffBuilder t(GetParam());
  t.first(t.ifd({t.short_entry(259, 7)}));
  EXPECT_EQ(sniff(t.bytes()), Format::Tiff);
}

TEST_P(RawTiff, DngVersionInSubIfdIsSeenButNotInTheNextDirectory) {
  const std::uint32_t sub = b.ifd({{50706, 1, 4, {1, 4, 0, 0}}});
  b.first(b.ifd({b.long_entry(330, sub)}));
  EXPECT_EQ(sniff(b.bytes()), Format::RawTiffLike);

  TiffBuilder chain(GetParam());
  const std::uint32_t second = chain.ifd({{50706, 1, 4, {1, 4, 0, 0}}});
  chain.first(chain.ifd({chain.short_entry(262, 2)}, second));
  EXPECT_EQ(sniff(chain.bytes()), Format::Tiff);
}

TEST_P(RawTiff, SeveralSubIfdsAreListedAtAnOffset) {
  const std::uint32_t plain = b.ifd({b.short_entry(262, 2)});
  const std::uint32_t dng = b.ifd({{50706, 1, 4, {1, 4, 0, 0}}});
  b.first(b.ifd({{330, 4, 2, b.longs({plain, dng})}}));
  EXPECT_EQ(sniff(b.bytes()), Format::RawTiffLike);
}

TEST_P(RawTiff, SonyBayerDirectoryNeedsSonyMake) {
  for (const char* make : {"SONY", "Nikon"}) {
    TiffBuilder t(GetParam());
    const std::uint32_t raw = t.ifd({{33422, 1, 4, {0, 1, 1, 2}}, t.short_entry(259, 7), t.short_entry(262, 6),
                                     t.short_entry(277, 3)});
    t.first(t.ifd({TiffBuilder::ascii_entry(271, make), t.long_entry(330, raw)}));
    EXPECT_EQ(sniff(t.bytes()), std::string(make) == "SONY" ? Format::RawTiffLike : Format::Tiff) << make;
  }
}

TEST_P(RawTiff, DirectoryWalkStopsAfterSixteen) {
  // A chain of sub-directories, each pointing at the next, the DNG tag at depth d.
  for (int depth : {15, 16}) {
    TiffBuilder t(GetParam());
    std::uint32_t next = t.ifd({{50706, 1, 4, {1, 4, 0, 0}}});
    for (int i = 0; i < depth; ++i) next = t.ifd({t.long_entry(330, next)});
    t.first(next);
    EXPECT_EQ(sniff(t.bytes()), depth == 15 ? Format::RawTiffLike : Format::Tiff) << depth;
  }
}

TEST_P(RawTiff, LoopsAndDamageStayBounded) {
  // A directory listing itself, and offsets beyond the data.
  const std::uint32_t at = 8;
  b.first(b.ifd({b.long_entry(330, at), b.long_entry(330, 0xFFFFFFF0u), {330, 4, 8, b.longs({0xFFFFFFFFu})}}));
  EXPECT_EQ(sniff(b.bytes()), Format::Tiff);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RawTiff, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Little" : "Big"; });

using testing::read_file;

std::optional<Format> format_of_extension(std::string ext) {
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, Format> BY_EXTENSION = {
      {".jpg", Format::Jpeg},         {".png", Format::Png},          {".gif", Format::Gif},
      {".webp", Format::WebP},        {".jxl", Format::Jxl},          {".avif", Format::Avif},
      {".avifs", Format::Avif},       {".heic", Format::Heif},        {".hif", Format::Heif},
      {".bmp", Format::Bmp},          {".psd", Format::Psd},          {".psb", Format::Psd},
      {".tif", Format::Tiff},         {".tiff", Format::Tiff},        {".cr2", Format::RawTiffLike},
      {".nef", Format::RawTiffLike},  {".arw", Format::RawTiffLike},  {".dng", Format::RawTiffLike},
      {".cr3", Format::RawOther},     {".raf", Format::RawOther},     {".rw2", Format::RawOther},
      {".orf", Format::RawOther},     {".mrw", Format::RawOther},     {".x3f", Format::RawOther}};
  const auto it = BY_EXTENSION.find(ext);
  if (it == BY_EXTENSION.end()) return std::nullopt;
  return it->second;
}

// Every sample image and raw is recognised as the format its name says.
TEST(Sniff, SharedSamples) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  int checked = 0;
  for (const char* folder : {"images", "raw", "dng"}) {
    if (!std::filesystem::is_directory(data / folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data / folder)) {
      const std::string path = entry.path().string();
      // Deliberately mislabelled or cut-down files are not named for their content.
      if (!entry.is_regular_file() || path.find("_mislabelled") != std::string::npos ||
          path.find("_headers") != std::string::npos)
        continue;
      const auto want = format_of_extension(entry.path().extension().string());
      if (!want) continue;
      const auto got = sniff(read_file(entry.path()));
      ++checked;
      ASSERT_TRUE(got.has_value()) << path;
      // Cut off before its raw sub-directory, this ARW reads as a plain TIFF.
      if (path.ends_with("filetype_fixture-sony-zv-e10.arw")) {
        EXPECT_EQ(*got, Format::Tiff);
        continue;
      }
      EXPECT_EQ(format_name(*got), format_name(*want)) << path;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace osprane::codecs::sniff
