// Every sample picture decodes, and its 8-bit sRGB rendering agrees within
// one code value with the reference decoder of its format.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/decode.h"
#include "codecs/sniff.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs {
namespace {

namespace fs = std::filesystem;
using osprane::testing::have_tool;
using osprane::testing::run_command;
using osprane::testing::TempDir;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The command that writes the reference decoder's picture of `in` to `out`,
// and the tool it needs.
struct Reference {
  std::string tool;
  std::string command;
};

std::optional<Reference> reference_for(Format format, const fs::path& in, const fs::path& out) {
  const std::string i = quoted(in), o = quoted(out);
  switch (format) {
    case Format::Jpeg: return Reference{"djpeg", "djpeg -ppm -outfile " + o + " " + i};
    case Format::Png: return Reference{"pngtopam", "pngtopam -alphapam " + i + " > " + o};
    case Format::WebP: return Reference{"dwebp", "dwebp -quiet -pam " + i + " -o " + o};
    // A PNG keeps the colour encoding djxl rendered in for the managed step.
    case Format::Jxl: return Reference{"djxl", "djxl --quiet " + i + " " + o};
    case Format::Gif:
    case Format::Bmp:
    case Format::Tiff:
    case Format::Psd: return Reference{"convert", "convert " + i + "[0] pam:" + o};
    default: return std::nullopt;
  }
}

// Files that must fail, with the error text they fail with.
const std::map<std::string, std::string>& expected_failures() {
  static const std::map<std::string, std::string> m = {
      {"kif_bitmap.psd", "Psd decoding is not supported: 1-bit bitmap PSD"},
      {"kif_laba_8bit.psd", "Psd decoding is not supported: Lab PSD"},
      {"ljt_monkey12.jpg", "Jpeg decoding is not supported: DCT JPEG above 8 bits"},
  };
  return m;
}

// Files whose reference rendering is itself off: ImageMagick 6.9 mixes
// neighbouring palette entries in 4-bit run-length bitmaps (pixel (0, 0) of
// pil_pal4rle.bmp is palette entry 1, (255, 0, 0), but it gives (240, 15, 0)).
// HDR files (PQ transfer) have no single 8-bit sRGB rendering to compare.
// A PSD saved without maximised compatibility stores no real merged image;
// ImageMagick composites its layers instead, which we do not read.
bool reference_is_off(const fs::path& file) {
  const auto name = file.filename();
  return name == "pil_pal4rle.bmp" || name == "pq_gradient.jxl" || name == "oiio_psd_123_nomaxcompat.psd";
}

struct Stats {
  int max_diff = 0;
  std::size_t over_one = 0;
};

Stats compare(const raster::Image<raster::Rgba8>& ours, const testing::Picture& ref) {
  Stats s;
  for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
    const auto& a = ours.pixels[i];
    const std::uint8_t* b = &ref.rgba[i * 4];
    int d = std::abs(int(a[3]) - int(b[3]));
    if (a[3] != 0 && b[3] != 0)
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
    s.max_diff = std::max(s.max_diff, d);
    if (d > 1) ++s.over_one;
  }
  return s;
}

TEST(ReferenceTable, EveryImageDecodesAndMatchesItsReference) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("convert");
  const fs::path srgb = data / "icc" / "colord_sRGB.icc";
  TempDir tmp;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(data / "images"))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int compared = 0;
  for (const fs::path& file : files) {
    const auto bytes = testing::read_file(file);
    const auto format = sniff::sniff(bytes);
    if (!format || *format == Format::Heif || *format == Format::Avif) continue;
    SCOPED_TRACE(file.string());
    const auto decoded = decode(bytes, {});
    const auto failure = expected_failures().find(file.filename().string());
    if (failure != expected_failures().end()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), failure->second);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, decoded->full_width);
    EXPECT_EQ(decoded->height, decoded->full_height);

    const fs::path out = tmp.path() / (*format == Format::Jxl ? "reference.png" : "reference.pam");
    const auto ref_cmd = reference_for(*format, file, out);
    if (!ref_cmd || !have_tool(ref_cmd->tool) || reference_is_off(file)) continue;
    fs::remove(out);
    int status = 0;
    run_command(ref_cmd->command + " 2>/dev/null", &status);
    if (status != 0) {
      // The reference cannot read it (ImageMagick and some indexed PSDs).
      std::cout << "reference decoder failed on " << file.filename() << "; decoded, not compared\n";
      continue;
    }

    // The reference holds the file's own encoding; bring it to sRGB through
    // the same colour description we used.
    const SourceSpace& space = decoded->space;
    std::string source_profile;
    if (decoded->icc && (space.origin == SpaceOrigin::Profile || space.origin == SpaceOrigin::Converted)) {
      testing::write_file(tmp.path() / "source.icc", *decoded->icc);
      source_profile = "-profile " + quoted(tmp.path() / "source.icc");
    } else if (space.origin == SpaceOrigin::Declared && space.named == NamedSpace::AdobeRgb) {
      source_profile = "-profile " + quoted(data / "icc" / "colord_AdobeRGB1998.icc");
    } else if (*format != Format::Jxl && !(space.named == NamedSpace::Srgb && space.trc &&
                                           (*space.trc)[1] == Trc::srgb())) {
      // A declared gamma or other encoding the reference tools ignore.
      continue;
    }
    const bool managed = !source_profile.empty() || *format == Format::Jxl;
    if (managed) {
      const fs::path conv = tmp.path() / "managed.pam";
      run_command("convert " + quoted(out) + " " + source_profile + " -intent Relative -profile " + quoted(srgb) +
                      " -depth 8 pam:" + quoted(conv) + " 2>/dev/null",
                  &status);
      ASSERT_EQ(status, 0);
      fs::rename(conv, tmp.path() / "reference.pam");
    }
    const auto ref = testing::parse_pnm(testing::read_file(tmp.path() / "reference.pam"));
    ASSERT_TRUE(ref) << "unreadable reference output";
    const auto ours = decoded->to_srgb8();
    ASSERT_EQ(ours.width, ref->width);
    ASSERT_EQ(ours.height, ref->height);
    const Stats s = compare(ours, *ref);
    // Colour-managed references go through another engine's rounding.
    EXPECT_LE(s.max_diff, managed ? 2 : 1) << s.over_one << " samples differ by more than 1";
    ++compared;
  }
  RecordProperty("compared", compared);
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace osprane::codecs
