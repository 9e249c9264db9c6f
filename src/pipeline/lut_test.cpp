#include "pipeline/lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "base/testing/shared_data.h"

namespace osprane::pipeline::lut {
namespace {

std::string error_of(std::string_view text) {
  const auto r = Lut3d::parse_cube(text);
  return r ? std::string("ok") : r.error().message;
}

// A table whose entries are given by f over the grid, red fastest.
template <class F>
std::string cube_text(std::uint32_t n, F&& f, std::string_view header = {}) {
  std::ostringstream out;
  out.precision(9);
  out << header << "LUT_3D_SIZE " << n << "\n";
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r) {
        const float d = static_cast<float>(n - 1);
        const Rgb v = f(r / d, g / d, b / d);
        out << v[0] << ' ' << v[1] << ' ' << v[2] << "\n";
      }
  return out.str();
}

constexpr std::string_view EIGHT_LINES =
    "0 0 0\n0.5 0 0\n0 0.25 0\n0.1 0.2 0.3\n0 0 0.75\n0.4 0.5 0.6\n0.7 0.8 0.9\n1 0.9 0.8\n";

TEST(CubeParse, SizeTwoCorners) {
  const auto lut = Lut3d::parse_cube("LUT_3D_SIZE 2\n" + std::string(EIGHT_LINES));
  ASSERT_TRUE(lut) << lut.error().message;
  EXPECT_EQ(lut->size, 2u);
  EXPECT_FALSE(lut->title);
  EXPECT_EQ(lut->apply({0, 0, 0}), (Rgb{0, 0, 0}));
  auto near = [](const Rgb& a, const Rgb& b) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-6);
  };
  near(lut->apply({1, 1, 1}), {1, 0.9f, 0.8f});
  near(lut->apply({1, 0, 0}), {0.5f, 0, 0});
  near(lut->apply({0, 0, 1}), {0, 0, 0.75f});
  near(lut->apply({0.5f, 0, 0}), {0.25f, 0, 0});
  // Outside the domain: the nearest edge; NaN reads as 0.
  near(lut->apply({-3, 0, 0}), {0, 0, 0});
  near(lut->apply({7, 0, 0}), {0.5f, 0, 0});
  near(lut->apply({std::nanf(""), 0, 0}), {0, 0, 0});
}

TEST(CubeParse, ErrorTextsComeOutExactly) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::string count_4912 = "LUT_3D_SIZE 17\n";
  for (int i = 0; i < 4912; ++i) count_4912 += "0 0 0\n";
  const Case cases[] = {
      {"LUT_3D_SIZE 1\n", "LUT_3D_SIZE 1 out of range"},
      {"LUT_3D_SIZE 257\n", "LUT_3D_SIZE 257 out of range"},
      {"LUT_3D_SIZE 17.0\n", "bad LUT_3D_SIZE `17.0`"},
      {"LUT_3D_SIZE\n", "bad LUT_3D_SIZE ``"},
      {"LUT_3D_SIZE -2\n", "bad LUT_3D_SIZE `-2`"},
      {"LUT_3D_SIZE 99999999999999999999999\n", "bad LUT_3D_SIZE `99999999999999999999999`"},
      {"LUT_1D_SIZE 1024\n", "1D LUTs are not supported (only 3D .cube files)"},
      {"DOMAIN_MIN 0 0\n", "bad DOMAIN_MIN"},
      {"DOMAIN_MAX 1 1 1 1\n", "bad DOMAIN_MAX"},
      {"LUT_3D_SIZE 2\n0.1 0.2\n", "bad line `0.1 0.2`"},
      {"LUT_3D_SIZE 2\n  0 1 2 3  \r\n", "bad line `0 1 2 3`"},
      {"LUT_3D_SIZE 2\n0,1,2\n", "bad line `0,1,2`"},
      {"# only a comment\n0 0 0\n", "not a 3D .cube LUT (no LUT_3D_SIZE)"},
      {"", "not a 3D .cube LUT (no LUT_3D_SIZE)"},
      {count_4912, "expected 4913 entries, found 4912"},
      {"LUT_3D_SIZE 2\nLUT_3D_SIZE 300\n", "LUT_3D_SIZE 300 out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text.substr(0, 40);
}

TEST(CubeParse, KeywordsTitlesNumbersAndOrder) {
  const std::string body(EIGHT_LINES);
  // Data before the size line, ignored keywords, comments, CRLF, a plus sign.
  auto lut = Lut3d::parse_cube("0 0 0\r\n# c\r\nLUT_3D_INPUT_RANGE 0 1\r\nlowercase words\r\nLUT_3D_SIZE +2\r\n" +
                               body.substr(6));
  ASSERT_TRUE(lut) << lut.error().message;
  EXPECT_EQ(lut->data.size(), 8u);
  lut = Lut3d::parse_cube("TITLE \"\"Teal \"and\" orange\"\"\nTITLE \"second\"\nLUT_3D_SIZE 2\n" + body);
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->title, "second");
  EXPECT_EQ(Lut3d::parse_cube("TITLE \"\"Teal \"and\" orange\"\"\nLUT_3D_SIZE 2\n" + body)->title,
            "Teal \"and\" orange");
  EXPECT_EQ(Lut3d::parse_cube("TITLE\nLUT_3D_SIZE 2\n" + body)->title, "");
  // Numbers: .25, 2., exponents, words skipped, trailing comments, Unicode
  // white space between numbers.
  lut = Lut3d::parse_cube("LUT_3D_SIZE 2\n.25 2. 1e-1 # note\n" + body.substr(6) +
                          "");
  ASSERT_TRUE(lut) << lut.error().message;
  EXPECT_EQ(lut->data[0], (Rgb{0.25f, 2.0f, 0.1f}));
  lut = Lut3d::parse_cube("LUT_3D_SIZE 2\n0.5\xC2\xA0" "0.5\xE2\x80\x83" "0.5\n" + body.substr(6));
  ASSERT_TRUE(lut) << lut.error().message;
  EXPECT_EQ(lut->data[0], (Rgb{0.5f, 0.5f, 0.5f}));
  // Values outside 0..1 are kept.
  lut = Lut3d::parse_cube("LUT_3D_SIZE 2\n-0.5 1.5 +3\n" + body.substr(6));
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->data[0], (Rgb{-0.5f, 1.5f, 3.0f}));
}

TEST(CubeParse, DomainMapsInputsOntoTheGrid) {
  const std::string text = cube_text(3, [](float r, float g, float b) { return Rgb{r, g, b}; },
                                     "DOMAIN_MIN -1 -1 -1\nDOMAIN_MAX 1 1 1\n");
  const auto lut = Lut3d::parse_cube(text);
  ASSERT_TRUE(lut) << lut.error().message;
  EXPECT_EQ(lut->domain_min, (Rgb{-1, -1, -1}));
  const Rgb mid = lut->apply({0, 0, 0});
  for (float v : mid) EXPECT_NEAR(v, 0.5f, 1e-6);
  for (float v : lut->apply({-5, -5, -5})) EXPECT_EQ(v, 0.0f);
  // A collapsed domain divides by 1e-6.
  const auto flat = Lut3d::parse_cube("DOMAIN_MIN 0.5 0.5 0.5\nDOMAIN_MAX 0.5 0.5 0.5\n" +
                                      cube_text(2, [](float r, float g, float b) { return Rgb{r, g, b}; }));
  ASSERT_TRUE(flat);
  EXPECT_NEAR(flat->apply({0.5000005f, 0.5f, 0.5f})[0], 0.5f, 0.05f);
}

// Hostile and broken tables are refused early and without storing them.
TEST(CubeParse, RefusesExcessEntriesAndNonFiniteValues) {
  std::string many = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 9; ++i) many += "0 0 0\n";
  EXPECT_EQ(error_of(many), "expected 8 entries, found more");
  // The bound follows the size in force; a later size may raise it.
  EXPECT_EQ(error_of("LUT_3D_SIZE 3\n" + many.substr(14) + "LUT_3D_SIZE 2\n"), "expected 8 entries, found more");
  EXPECT_EQ(error_of("LUT_3D_SIZE 2\n0 nan 0\n"), "bad line `0 nan 0`");
  EXPECT_EQ(error_of("LUT_3D_SIZE 2\n0 -INF 0\n"), "bad line `0 -INF 0`");
  EXPECT_EQ(error_of("LUT_3D_SIZE 2\n1e60 0 0\n"), "bad line `1e60 0 0`");
  EXPECT_EQ(error_of("DOMAIN_MIN 0 infinity 0\n"), "bad DOMAIN_MIN");
  EXPECT_EQ(error_of(std::string("LUT_3D_SIZE 2\n\xFF\n")), "the file is not valid UTF-8");
}

TEST(CubeFile, SizeIsCheckedBeforeReading) {
  osprane::testing::TempDir dir;
  const auto big = dir.path() / "big.cube";
  {
    std::ofstream f(big);
    f << "LUT_3D_SIZE 2\n";
  }
  // A sparse file: nothing is read, so nothing is allocated for it.
  std::filesystem::resize_file(big, MAX_CUBE_FILE_BYTES + 1);
  const auto r = read_cube_file(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CubeErrorKind::FileTooLarge);
  EXPECT_EQ(read_cube_file(dir.path() / "missing.cube").error().kind, CubeErrorKind::Unreadable);

  const auto long_line = dir.path() / "long.cube";
  {
    std::ofstream f(long_line);
    f << "LUT_3D_SIZE 2\nTITLE " << std::string(MAX_CUBE_LINE_BYTES, 'x') << "\n";
  }
  EXPECT_EQ(read_cube_file(long_line).error().message, "line 2 is longer than 65536 bytes");

  const auto good = dir.path() / "good.cube";
  const std::string text = "TITLE \"t\"\r\nLUT_3D_SIZE 2\r\n" + std::string(EIGHT_LINES);
  {
    std::ofstream f(good, std::ios::binary);
    f << text.substr(0, text.size() - 1);  // no final line feed
  }
  const auto lut = read_cube_file(good);
  ASSERT_TRUE(lut) << lut.error().message;
  EXPECT_EQ(*lut, *Lut3d::parse_cube(text));
}

TEST(CubeFile, ReadsRealCreativeLuts) {
  const std::filesystem::path folder = "/usr/share/kdenlive/luts";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "kdenlive's LUTs (package kdenlive-data) are not installed";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".cube") continue;
    const auto lut = read_cube_file(entry.path());
    ASSERT_TRUE(lut) << entry.path() << ": " << lut.error().message;
    EXPECT_EQ(lut->data.size(), std::size_t{lut->size} * lut->size * lut->size);
    ++seen;
  }
  EXPECT_GE(seen, 4);
}

std::vector<std::uint16_t> read_u16(const std::filesystem::path& p) {
  const std::vector<std::uint8_t> bytes = osprane::testing::read_file(p);
  std::vector<std::uint16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

// The table applied to a 16-bit PNG ramp agrees with ffmpeg's trilinear
// lut3d filter on the same picture.
TEST(CubeApply, AgreesWithFfmpegLut3d) {
  OSPRANE_REQUIRE_TOOL("ffmpeg");
  osprane::testing::TempDir dir;
  constexpr int W = 512, H = 256;
  {
    std::mt19937 rng(5);
    std::ofstream raw(dir.path() / "ramp.raw", std::ios::binary);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const std::uint16_t v[3] = {static_cast<std::uint16_t>(x * 65535 / (W - 1)),
                                    static_cast<std::uint16_t>(y * 65535 / (H - 1)),
                                    static_cast<std::uint16_t>(x % 2 ? rng() : (x * 257 + y * 131) % 65536)};
        for (std::uint16_t c : v) raw.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
      }
  }
  const std::string ffmpeg = "ffmpeg -nostdin -v error -y ";
  int status = 0;
  osprane::testing::run_command(ffmpeg + "-f rawvideo -pix_fmt rgb48le -s " + std::to_string(W) + "x" + std::to_string(H) +
                           " -i " + (dir.path() / "ramp.raw").string() + " -frames:v 1 " +
                           (dir.path() / "ramp.png").string(),
                       &status);
  ASSERT_EQ(status, 0);
  osprane::testing::run_command(ffmpeg + "-i " + (dir.path() / "ramp.png").string() +
                           " -f rawvideo -pix_fmt rgb48le " + (dir.path() / "input.raw").string(),
                       &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::uint16_t> input = read_u16(dir.path() / "input.raw");
  ASSERT_EQ(input.size(), std::size_t{W} * H * 3);

  std::vector<std::filesystem::path> luts;
  const std::filesystem::path kdenlive = "/usr/share/kdenlive/luts";
  if (std::filesystem::exists(kdenlive)) {
    for (const auto& e : std::filesystem::directory_iterator(kdenlive)) luts.push_back(e.path());
  }
  // Generated tables: a smooth cross-talk look and a coarse one with
  // values outside 0..1 clipped by both sides alike.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name) << text;
    luts.push_back(dir.path() / name);
  };
  write("crosstalk.cube", cube_text(17, [](float r, float g, float b) {
          return Rgb{std::pow(r, 0.8f) * 0.9f + 0.1f * g, 0.2f * r + 0.7f * g * g + 0.1f * b,
                     0.5f * b + 0.3f * std::sin(3.0f * r) * g + 0.1f};
        }));
  write("coarse.cube", cube_text(3, [](float r, float g, float b) {
          return Rgb{1.0f - r, 0.25f + 0.5f * b * g, r * b};
        }, "TITLE \"coarse\"\n"));

  for (const auto& path : luts) {
    const auto lut = read_cube_file(path);
    ASSERT_TRUE(lut) << path;
    osprane::testing::run_command(ffmpeg + "-i " + (dir.path() / "ramp.png").string() + " -vf lut3d=file=" + path.string() +
                             ":interp=trilinear -f rawvideo -pix_fmt rgb48le " + (dir.path() / "out.raw").string(),
                         &status);
    ASSERT_EQ(status, 0) << path;
    const std::vector<std::uint16_t> theirs = read_u16(dir.path() / "out.raw");
    ASSERT_EQ(theirs.size(), input.size());
    double worst = 0.0;
    for (std::size_t p = 0; p < input.size(); p += 3) {
      const Rgb in{input[p] / 65535.0f, input[p + 1] / 65535.0f, input[p + 2] / 65535.0f};
      const Rgb ours = lut->apply(in);
      for (int c = 0; c < 3; ++c) {
        const double mine = std::clamp(ours[c], 0.0f, 1.0f);
        worst = std::max(worst, std::fabs(mine - theirs[p + c] / 65535.0));
      }
    }
    EXPECT_LT(worst, 1.0 / 255.0) << path;
    std::printf("%s: largest difference %.6f\n", path.filename().c_str(), worst);
  }
}

TEST(LutRegistry, PrefixRulesAndSharedTables) {
  const auto table = std::make_shared<const Lut3d>(*Lut3d::parse_cube("LUT_3D_SIZE 2\n" + std::string(EIGHT_LINES)));
  register_profile("lut:one", table);
  register_profile("LUT:one", table);
  register_profile("plain", table);
  EXPECT_EQ(get("lut:one"), table);
  EXPECT_EQ(get("LUT:one"), nullptr);
  EXPECT_EQ(get("plain"), nullptr);
  EXPECT_EQ(get("lut:two"), nullptr);
  EXPECT_TRUE(is_lut_profile("lut:"));
  EXPECT_FALSE(is_lut_profile("lut"));
  EXPECT_FALSE(is_lut_profile("Lut:x"));
  // A render keeps its table after the profile is replaced or removed.
  const auto held = get("lut:one");
  auto other = std::make_shared<Lut3d>(*table);
  other->title = "other";
  register_profile("lut:one", other);
  EXPECT_EQ(get("lut:one")->title, "other");
  unregister_profile("lut:one");
  EXPECT_EQ(get("lut:one"), nullptr);
  EXPECT_EQ(held->size, 2u);
  unregister_profile("lut:never");
}

}  // namespace
}  // namespace osprane::pipeline::lut
