#include "raw/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/testing/shared_data.h"
#include "raw/testing/tiff_files.h"

namespace osprane::raw::preview {
namespace {

using raw::testing::IfdBuilder;
using raw::testing::Value;
using raw::testing::image_ifd;
using raw::testing::jpeg_stub;
using raw::testing::write_tiff;

using Bytes8 = std::vector<std::uint8_t>;

IfdBuilder jpeg_ifd(const Bytes8& jpeg, std::uint32_t width, std::uint32_t height) {
  return image_ifd(width, height, jpeg, 6, 6, 8);
}

// A NEF-like file: thumbnail, preview and full-size JPEG beside a mosaic.
Bytes8 nef_like(const Bytes8& thumb, const Bytes8& preview, const Bytes8& full) {
  IfdBuilder ifd0 = jpeg_ifd(thumb, 160, 120);
  ifd0.set(271, Value::ascii("NIKON CORPORATION"));
  ifd0.subifds.push_back(jpeg_ifd(preview, 1620, 1080));
  ifd0.subifds.push_back(image_ifd(64, 64, Bytes8(64 * 64 * 2)));
  ifd0.subifds.push_back(jpeg_ifd(full, 6000, 4000));
  return write_tiff({ifd0});
}

TEST(EmbeddedPreview, LargestAndCovering) {
  const Bytes8 thumb = jpeg_stub(160, 120, 3, 100);
  const Bytes8 preview = jpeg_stub(1620, 1080, 3, 2000);
  const Bytes8 full = jpeg_stub(6000, 4000, 3, 9000);
  const Bytes8 file = nef_like(thumb, preview, full);
  EXPECT_EQ(embedded_preview(file), full);
  EXPECT_EQ(embedded_preview_covering(file, 600), preview);
  EXPECT_EQ(embedded_preview_covering(file, 8000), full);
  EXPECT_EQ(embedded_preview_covering(file, 100), preview);  // the 4:3 thumbnail never covers
}

TEST(EmbeddedPreview, TrimmingAndTies) {
  Bytes8 trailing = jpeg_stub(300, 200, 3, 500);
  const Bytes8 expected = trailing;
  trailing.insert(trailing.end(), {0, 0, 0, 0});
  EXPECT_EQ(embedded_preview(write_tiff({jpeg_ifd(trailing, 300, 200)})), expected);
  Bytes8 unterminated = jpeg_stub(300, 200, 3, 500);
  unterminated.resize(unterminated.size() - 2);
  EXPECT_EQ(embedded_preview(write_tiff({jpeg_ifd(unterminated, 300, 200)})), unterminated);
  // Equal lengths: the later candidate is the largest; the earlier covers.
  const Bytes8 a = jpeg_stub(300, 200, 3, 500);
  const Bytes8 b = jpeg_stub(600, 400, 3, 500);
  IfdBuilder ifd0 = jpeg_ifd(a, 300, 200);
  ifd0.subifds.push_back(jpeg_ifd(b, 600, 400));
  const Bytes8 file = write_tiff({ifd0});
  EXPECT_EQ(embedded_preview(file), b);
  EXPECT_EQ(embedded_preview_covering(file, 100), a);
}

TEST(EmbeddedPreview, LosslessJpegIsNoPreview) {
  const Bytes8 sof3 = jpeg_stub(300, 200, 3, 500, 0xC3);
  EXPECT_FALSE(jpeg_frame(sof3));
  EXPECT_FALSE(embedded_preview(write_tiff({jpeg_ifd(sof3, 300, 200)})));
}

TEST(EmbeddedPreview, JpegInterchangeFormatAndUndefinedEntries) {
  const Bytes8 jpeg = jpeg_stub(640, 480, 3, 3000);
  // A preview stored as an undefined entry longer than 1 KiB.
  IfdBuilder ifd0 = image_ifd(8, 8, Bytes8(128), 1, 2, 8);
  ifd0.set(0x2E, Value::undefined(jpeg));
  EXPECT_EQ(embedded_preview(write_tiff({ifd0})), jpeg);
}

// A CR3-like file: a JPEG track that is damaged and two preview boxes.
Bytes8 cr3_with_boxes(const Bytes8& prvw, const Bytes8& thmb) {
  Bytes8 out = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
  auto box = [&](const char* type, const Bytes8& image) {
    const std::uint32_t size = static_cast<std::uint32_t>(24 + image.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                           static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), 12, 0);
    const auto n = static_cast<std::uint32_t>(image.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), image.begin(), image.end());
  };
  box("THMB", thmb);
  box("PRVW", prvw);
  return out;
}

TEST(EmbeddedPreview, Cr3FallsBackToThePreviewBoxes) {
  const Bytes8 prvw = jpeg_stub(1620, 1080, 3, 4000);
  const Bytes8 thmb = jpeg_stub(160, 120, 3, 400);
  EXPECT_EQ(embedded_preview(cr3_with_boxes(prvw, thmb)), prvw);
  const Bytes8 big_thumb = jpeg_stub(160, 120, 3, 8000);
  EXPECT_EQ(embedded_preview(cr3_with_boxes(prvw, big_thumb)), big_thumb);
}

TEST(ScanForJpeg, CompleteThreeComponentJpegsOnly) {
  Bytes8 file(100, 0x20);
  const Bytes8 grey = jpeg_stub(64, 64, 1, 500);
  file.insert(file.end(), grey.begin(), grey.end());
  EXPECT_FALSE(scan_for_jpeg(file));
  // A JPEG whose first byte in the file is not FF comes back starting FF D8.
  Bytes8 colour = jpeg_stub(64, 64, 3, 500);
  colour[0] = 0x00;
  file.insert(file.end(), colour.begin(), colour.end());
  file.insert(file.end(), 50, 0x20);
  const auto found = scan_for_jpeg(file);
  ASSERT_TRUE(found);
  Bytes8 expected = colour;
  expected[0] = 0xFF;
  EXPECT_EQ(*found, expected);
  // An incomplete one (no end marker) is not taken.
  Bytes8 cut = jpeg_stub(64, 64, 3, 500);
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(scan_for_jpeg(cut));
}

TEST(ScanForJpeg, HostileInputStaysLinear) {
  // Many candidate starts, each a long walk: the budget ends the search.
  Bytes8 file;
  for (int i = 0; i < 20000; ++i) file.insert(file.end(), {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x02});
  EXPECT_FALSE(scan_for_jpeg(file));
}

TEST(FromRange, TrimsAndTests) {
  Bytes8 jpeg = jpeg_stub(100, 80, 3, 50);
  Bytes8 buffer = jpeg;
  buffer.insert(buffer.end(), 20, 0x33);
  EXPECT_EQ(embedded_preview_from_range(buffer, buffer.size()), jpeg);
  EXPECT_FALSE(embedded_preview_from_range(buffer, buffer.size() + 1));
  EXPECT_FALSE(embedded_preview_from_range(buffer, 3));
}

TEST(BoundedPreview, RafHeaderRange) {
  Bytes8 raf(200, 0);
  const std::string magic = "FUJIFILMCCD-RAW";
  std::copy(magic.begin(), magic.end(), raf.begin());
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) raf[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  be32(84, 150);
  be32(88, 5000);
  EXPECT_EQ(bounded_preview(raf), (std::pair<std::uint64_t, std::uint64_t>{150, 50}));
  be32(84, 0);
  EXPECT_FALSE(bounded_preview(raf));
  raf.resize(100);
  EXPECT_FALSE(bounded_preview(raf));
}

TEST(ColorSpace, ExifAndNikonMakerNote) {
  auto with_exif = [](IfdBuilder exif, const char* make) {
    IfdBuilder ifd0 = image_ifd(8, 8, Bytes8(64), 1, 2, 8);
    ifd0.set(271, Value::ascii(make));
    ifd0.set_child(34665, std::move(exif));
    return write_tiff({ifd0});
  };
  IfdBuilder srgb;
  srgb.set(40961, Value::short_({1}));
  EXPECT_EQ(embedded_preview_color_space(with_exif(srgb, "Canon")), PreviewSpace::Srgb);
  IfdBuilder adobe;
  adobe.set(40961, Value::short_({65535}));
  IfdBuilder interop;
  interop.set(1, Value::ascii("R03"));
  adobe.set_child(40965, interop);
  EXPECT_EQ(embedded_preview_color_space(with_exif(adobe, "Canon")), PreviewSpace::AdobeRgb);
  IfdBuilder uncalibrated;
  uncalibrated.set(40961, Value::short_({65535}));
  EXPECT_FALSE(embedded_preview_color_space(with_exif(uncalibrated, "Canon")));
  // A Nikon maker note saying 2 wins over the EXIF colour space.
  IfdBuilder nikon = srgb;
  Bytes8 note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                 1, 0, 30, 0, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  nikon.set(37500, Value::undefined(note));
  EXPECT_EQ(embedded_preview_color_space(with_exif(nikon, "NIKON CORPORATION")), PreviewSpace::AdobeRgb);
}

// What exiftool extracts as each file's largest JPEG preview (stripped
// files may hold placeholder text where the JPEG was), one exiftool run per
// tag over the whole folder.
std::map<std::filesystem::path, Bytes8> exiftool_previews(const std::filesystem::path& folder,
                                                          const std::filesystem::path& out) {
  std::map<std::filesystem::path, Bytes8> best;
  for (const char* tag : {"PreviewImage", "JpgFromRaw", "OtherImage", "ThumbnailImage"}) {
    ::osprane::testing::run_command("exiftool -q -q -b -" + std::string(tag) + " -w '" + out.string() + "/%d%f.%e." +
                                    tag + "' -r '" + folder.string() + "' 2>/dev/null");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const auto written = std::filesystem::path(out.string() + entry.path().string() + "." + tag);
      if (!std::filesystem::exists(written)) continue;
      const Bytes8 bytes = osprane::testing::read_file(written);
      const bool jpeg = bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8;
      auto& kept = best[entry.path()];
      if (jpeg && bytes.size() > kept.size()) kept = bytes;
    }
  }
  return best;
}

TEST(EmbeddedPreview, MatchesExiftoolOnSharedRawFiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  int compared = 0;
  for (const char* folder : {"raw", "dng"}) {
    const ::osprane::testing::TempDir dir;
    for (const auto& [path, expected] : exiftool_previews(data / folder, dir.path())) {
      if (expected.empty() || path.string().find("_mislabelled") != std::string::npos) continue;
      const auto ours = embedded_preview(osprane::testing::read_file(path));
      ASSERT_TRUE(ours) << path;
      // exiftool keeps what follows the end marker; compare what both hold.
      ASSERT_LE(ours->size(), expected.size()) << path;
      EXPECT_EQ(*ours, Bytes8(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(ours->size())))
          << path;
      EXPECT_LE(expected.size() - ours->size(), 4096u) << path;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace osprane::raw::preview
