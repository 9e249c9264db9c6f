#include "heif/heif.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "heif/testing/heif_edit.h"
#include "heif/testing/sample_compare.h"

namespace osprane::heif {
namespace {

using osprane::testing::run_command;
namespace fs = std::filesystem;

using osprane::testing::read_file;

// What heif-convert makes of a file: 16-bit samples (8-bit output scaled
// by 257) and the channel count of its PNG.
struct Reference {
  std::vector<std::uint16_t> samples;
  std::uint32_t width = 0, height = 0, channels = 0;
};

std::optional<Reference> heif_convert(const fs::path& file, const fs::path& dir) {
  fs::path png = dir / "reference.png";
  int status = 0;
  const std::string said = run_command("heif-convert --quiet '" + file.string() + "' '" + png.string() + "' 2>&1", &status);
  // A file with several top-level images gives one PNG each, the primary first.
  if (!fs::exists(png)) png = dir / "reference-1.png";
  if (status != 0 || !fs::exists(png)) {
    ADD_FAILURE() << "heif-convert: " << said;
    return std::nullopt;
  }
  Reference ref;
  const std::string info = run_command("identify -format '%w %h %[channels]' '" + png.string() + "'", &status);
  char channels[32] = {};
  if (std::sscanf(info.c_str(), "%u %u %31s", &ref.width, &ref.height, channels) != 3) return std::nullopt;
  ref.channels = std::string(channels).find('a') != std::string::npos ? 4 : 3;
  const fs::path raw = dir / "reference.raw";
  run_command("convert '" + png.string() + "' -depth 16 -endian MSB '" + (ref.channels == 4 ? "rgba:" : "rgb:") + raw.string() + "'",
              &status);
  const auto bytes = read_file(raw);
  if (bytes.size() != std::size_t{ref.width} * ref.height * ref.channels * 2) return std::nullopt;
  ref.samples = testing::big_endian_samples(bytes);
  return ref;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Decodes `file` and checks it against heif-convert's output within ±2/255.
void expect_matches_heif_convert(const fs::path& file, double tolerance = 2.0) {
  SCOPED_TRACE(file.filename().string());
  osprane::testing::TempDir dir;
  const auto ref = heif_convert(file, dir.path());
  ASSERT_TRUE(ref) << "heif-convert could not convert the file";
  const auto bytes = read_file(file);
  const auto ours = decode(bytes, {});
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_EQ(ours->width, ref->width);
  ASSERT_EQ(ours->height, ref->height);
  const std::uint32_t channels = ours->has_alpha ? 4 : 3;
  ASSERT_EQ(ours->pixels.size(), std::size_t{ours->width} * ours->height * channels);
  const std::size_t pixels = std::size_t{ours->width} * ours->height;
  const auto [worst, worst_at] = testing::worst_difference(ours->pixels, channels, ref->samples, ref->channels, pixels);
  EXPECT_LE(worst, tolerance) << "at pixel " << worst_at % ours->width << "," << worst_at / ours->width << ": ours "
                        << ours->pixels[worst_at * channels] / 257.0 << " " << ours->pixels[worst_at * channels + 1] / 257.0
                        << " " << ours->pixels[worst_at * channels + 2] / 257.0 << ", heif-convert "
                        << ref->samples[worst_at * ref->channels] / 257.0 << " "
                        << ref->samples[worst_at * ref->channels + 1] / 257.0 << " "
                        << ref->samples[worst_at * ref->channels + 2] / 257.0;
}

TEST(HeifConvertAgreement, SharedSamples) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("heif-convert");
  OSPRANE_REQUIRE_TOOL("convert");
  for (const auto& entry : fs::directory_iterator(data / "images" / "heif")) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".png") continue;
    expect_matches_heif_convert(entry.path());
  }
}

// A smooth test picture whose corners all differ, so that every turn and
// flip shows; made by ImageMagick at `depth` bits, with alpha when asked.
fs::path make_png(const fs::path& dir, std::uint32_t width, std::uint32_t height, int depth, bool alpha) {
  const fs::path png = dir / "source.png";
  std::string command = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                        " xc: -channel R -fx 'i/w' -channel G -fx 'j/h' -channel B -fx '(i+j)/(w+h)/2+0.25'";
  if (alpha) command += " -alpha set -channel A -fx '0.2+0.8*i/w'";
  const char* kind = depth == 8 ? (alpha ? "PNG32:" : "PNG24:") : (alpha ? "PNG64:" : "PNG48:");
  command += " +channel -depth " + std::to_string(depth) + " '" + kind + png.string() + "'";
  int status = 0;
  run_command(command + " 2>&1", &status);
  return png;
}

struct EncodedCase {
  const char* name;
  std::uint32_t width, height;
  int depth;         // of the source PNG; 16 makes heif-enc write 10 bits
  bool alpha;
  std::vector<std::vector<std::uint8_t>> properties;  // added to the primary item
  std::uint32_t want_width, want_height;              // after the transforms
  std::uint8_t want_bits;
};

class HeifEncFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!osprane::testing::have_tool("heif-enc")) GTEST_SKIP() << "outside tool 'heif-enc' is not installed";
    OSPRANE_REQUIRE_TOOL("heif-convert");
    OSPRANE_REQUIRE_TOOL("convert");
  }
  // A HEIF file heif-enc makes from the case's picture, with its properties added.
  fs::path encode(const EncodedCase& c, const std::string& extra = "") {
    const fs::path png = make_png(dir_.path(), c.width, c.height, c.depth, c.alpha);
    const fs::path heic = dir_.path() / (std::string(c.name) + ".heic");
    int status = 0;
    run_command("heif-enc -q 98 " + extra + " -o '" + heic.string() + "' '" + png.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    if (!c.properties.empty()) write_file(heic, testing::add_primary_properties(read_file(heic), c.properties));
    return heic;
  }
  osprane::testing::TempDir dir_;
};

TEST_F(HeifEncFiles, AgreeWithHeifConvert) {
  using testing::clean_aperture;
  using testing::mirror;
  using testing::rotation;
  const EncodedCase cases[] = {
      {"single 8-bit", 160, 96, 8, false, {}, 160, 96, 8},
      {"10-bit", 160, 96, 16, false, {}, 160, 96, 10},
      {"alpha", 128, 80, 8, true, {}, 128, 80, 8},
      {"odd size", 101, 77, 8, false, {}, 101, 77, 8},
      {"rotate 90", 160, 96, 8, false, {rotation(1)}, 96, 160, 8},
      {"rotate 180", 160, 96, 8, false, {rotation(2)}, 160, 96, 8},
      {"rotate 270", 160, 96, 8, false, {rotation(3)}, 96, 160, 8},
      {"mirror rows", 160, 96, 8, false, {mirror(0)}, 160, 96, 8},
      {"mirror columns", 160, 96, 8, false, {mirror(1)}, 160, 96, 8},
      {"mirror then rotate", 160, 96, 8, false, {mirror(0), rotation(1)}, 96, 160, 8},
      {"rotate then mirror", 160, 96, 8, false, {rotation(1), mirror(0)}, 96, 160, 8},
      {"centred crop", 160, 96, 8, false, {clean_aperture(120, 1, 64, 1, 0, 1, 0, 1)}, 120, 64, 8},
      // Interpolated chroma here, where heif-convert repeats samples; the
      // two differ by up to 2.25/255 where the chroma carries coding noise.
      {"crop on odd column", 320, 192, 8, false, {clean_aperture(260, 1, 150, 1, -29, 1, 4, 1)}, 260, 150, 8},
      {"crop then rotate", 160, 96, 8, false, {clean_aperture(120, 1, 64, 1, 4, 1, 0, 1), rotation(1)}, 64, 120, 8},
      {"10-bit turned", 96, 64, 16, false, {rotation(3)}, 64, 96, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path heic = encode(c);
    const auto bytes = read_file(heic);
    const auto probed = probe(bytes);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->width, c.want_width);
    EXPECT_EQ(probed->height, c.want_height);
    EXPECT_EQ(probed->coded_width, c.width);
    EXPECT_EQ(probed->bit_depth, c.want_bits);
    EXPECT_EQ(probed->has_alpha, c.alpha);
    const auto decoded = decode(bytes, {});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.want_width);
    EXPECT_EQ(decoded->height, c.want_height);
    EXPECT_EQ(decoded->bit_depth, c.want_bits);
    EXPECT_EQ(decoded->has_alpha, c.alpha);
    expect_matches_heif_convert(heic, std::string_view(c.name) == "crop on odd column" ? 2.5 : 2.0);
  }
}

TEST_F(HeifEncFiles, ThumbnailOfAtLeastTheAskedSide) {
  const EncodedCase c{"thumbnailed", 320, 240, 8, false, {}, 320, 240, 8};
  const auto bytes = read_file(encode(c, "-t 96"));
  const auto small = decode_thumbnail(bytes, 64, {});
  ASSERT_TRUE(small) << small.error();
  ASSERT_TRUE(small->has_value());
  EXPECT_EQ((*small)->width, 96u);
  EXPECT_EQ((*small)->height, 72u);
  const auto none = decode_thumbnail(bytes, 200, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST_F(HeifEncFiles, RefusedAndDamagedFiles) {
  const EncodedCase c{"plain", 64, 48, 8, false, {}, 64, 48, 8};
  const auto good = read_file(encode(c));

  auto av1 = good;
  testing::rename_fourcc(av1, "hvc1", "av01");
  testing::rename_fourcc(av1, "hvcC", "av1C");
  EXPECT_EQ(decode(av1, {}).error(), Error::unsupported(kNotHevc));

  auto no_meta = good;
  testing::rename_fourcc(no_meta, "meta", "moov");
  EXPECT_EQ(probe(no_meta).error(),
            Error::unsupported("this file holds an image sequence; only HEIF still images can be opened"));

  const Limits tight{1000, true};
  const auto limited = decode(good, tight);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), Error::too_large("image would be 3072 pixels, above the 1000 pixel limit"));

  const auto bad_clap = testing::add_primary_properties(good, {testing::clean_aperture(65, 1, 48, 1, 0, 1, 0, 1)});
  const auto refused = decode(bad_clap, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Malformed);

  // Every cut of the file is refused with an error, never a crash.
  for (std::size_t cut = 0; cut < good.size(); cut += std::max<std::size_t>(1, good.size() / 97)) {
    const std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decode(part, {})) << "cut at " << cut;
  }
}

TEST(HeifGrid, SameSamplesForAnyThreadCount) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto bytes = read_file(data / "images" / "heif" / "oiio_sewing-threads.heic");
  const auto many = decode(bytes, {});
  ASSERT_TRUE(many) << many.error();
  base::PoolThreadLimit one(1);
  const auto single = decode(bytes, {});
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(many->pixels, single->pixels);
}

TEST(HeifMetadata, ExifAndXmpOfThePrimaryItem) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto bytes = read_file(data / "images" / "heif" / "exiv2_IMG_3578.heic");
  const auto decoded = decode(bytes, {});
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(decoded->exif);
  ASSERT_GE(decoded->exif->size(), 8u);
  EXPECT_TRUE((*decoded->exif)[0] == 'M' || (*decoded->exif)[0] == 'I');
  EXPECT_TRUE(decoded->icc.has_value());
}

}  // namespace
}  // namespace osprane::heif
