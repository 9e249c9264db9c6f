// The colour results checked against Little CMS's own command-line tools
// and library: samples tagged with real profiles reach the working space as
// transicc takes them there, and the named spaces' matrices are the ones
// the engine derives from the same primaries.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/testing/shared_data.h"
#include "codecs/convert.h"
#include "codecs/decode.h"
#include "codecs/icc.h"
#include "codecs/testing/profiles.h"

namespace osprane::codecs {
namespace {

using codecs::testing::read_file;

// Device values through transicc (relative colorimetric) into linear
// Rec.2020 written as our own matrix profile; RGB and grey in 0..255, CMYK
// in 0..100, as transicc reads them. Nothing when the tool fails.
std::optional<std::vector<std::array<double, 3>>> transicc_to_working(const std::filesystem::path& profile,
                                                                      const std::vector<std::vector<double>>& values) {
  ::osprane::testing::TempDir dir;
  const auto working = dir.path() / "rec2020-linear.icc";
  const auto bytes = icc::write_matrix_trc(color::REC2020, Trc::linear());
  std::ofstream(working, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  std::ofstream in(dir.path() / "in.txt");
  for (const auto& v : values) {
    for (double x : v) in << x << " ";
    in << "\n";
  }
  in.close();
  int status = 0;
  const std::string out = ::osprane::testing::run_command("transicc -n -t1 '-i" + profile.string() + "' '-o" +
                                                              working.string() + "' < '" +
                                                              (dir.path() / "in.txt").string() + "' 2>/dev/null",
                                                          &status);
  if (status != 0) return std::nullopt;
  std::istringstream lines(out);
  std::vector<std::array<double, 3>> result;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::array<double, 3> rgb;
    if (fields >> rgb[0] >> rgb[1] >> rgb[2]) result.push_back({rgb[0] / 255, rgb[1] / 255, rgb[2] / 255});
  }
  if (result.size() != values.size()) return std::nullopt;
  return result;
}

struct Tagged {
  convert::Raw raw;
  std::vector<std::vector<double>> transicc_input;
};

// A spread of 8-bit device colours in the profile's layout.
Tagged samples_for(IccModel model) {
  Tagged t;
  t.raw.width = 0;
  t.raw.height = 1;
  convert::Samples<std::uint8_t> buf;
  const int steps[] = {0, 40, 100, 170, 255};
  if (model == IccModel::Gray) {
    t.raw.layout = SampleLayout::Gray;
    for (int v = 0; v < 256; v += 15) {
      buf.push_back(static_cast<std::uint8_t>(v));
      t.transicc_input.push_back({static_cast<double>(v)});
    }
  } else if (model == IccModel::Cmyk) {
    t.raw.layout = SampleLayout::Cmyk;
    for (int c : steps)
      for (int m : steps)
        for (int y : steps)
          for (int k : {0, 100, 255}) {
            buf.insert(buf.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(m),
                                   static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(k)});
            t.transicc_input.push_back({c / 2.55, m / 2.55, y / 2.55, k / 2.55});
          }
  } else {
    t.raw.layout = SampleLayout::Rgb;
    for (int r : steps)
      for (int g : steps)
        for (int b : steps) {
          buf.insert(buf.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
          t.transicc_input.push_back({static_cast<double>(r), static_cast<double>(g), static_cast<double>(b)});
        }
  }
  t.raw.width = t.transicc_input.size();
  t.raw.buf = std::move(buf);
  return t;
}

TEST(ColourCheck, TaggedSamplesAgreeWithTransicc) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("transicc");
  std::vector<std::filesystem::path> profiles;
  for (const auto& entry : std::filesystem::directory_iterator(data / "icc")) profiles.push_back(entry.path());
  const std::filesystem::path debian_cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (std::filesystem::exists(debian_cmyk)) profiles.push_back(debian_cmyk);
  std::sort(profiles.begin(), profiles.end());
  int checked = 0;
  for (const auto& path : profiles) {
    const auto bytes = read_file(path);
    const auto info = icc::parse(bytes);
    if (!info || info->model == IccModel::Other) continue;
    Tagged t = samples_for(info->model);
    const auto want = transicc_to_working(path, t.transicc_input);
    ASSERT_TRUE(want) << path;
    convert::Meta meta;
    meta.icc = bytes;
    const auto w = static_cast<std::uint32_t>(t.raw.width);
    const auto decoded = convert::finish(Format::Tiff, std::move(t.raw), std::move(meta), w, 1, {});
    ASSERT_TRUE(decoded) << path;
    EXPECT_NE(decoded->space.origin, SpaceOrigin::ProfileIgnored) << path;
    const auto got = decoded->to_working();
    double worst = 0;
    for (std::size_t i = 0; i < want->size(); ++i)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(got.pixels[i][c] - (*want)[i][c]));
    EXPECT_LT(worst, 1e-3) << path.filename() << " (" << decoded->space.named.has_value() << ")";
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

// A CMYK JPEG and a CMYK TIFF tagged with Debian's default_cmyk.icc decode
// to the working colours transicc gives for the same ink values (read back
// by ImageMagick). Needs the JPEG and TIFF decoders.
TEST(ColourCheck, CmykFilesThroughDefaultCmyk) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("transicc");
  OSPRANE_REQUIRE_TOOL("convert");
  const std::filesystem::path profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (!std::filesystem::exists(profile)) GTEST_SKIP() << "default_cmyk.icc (Debian libgs-common) is not installed";
  ::osprane::testing::TempDir dir;
  const auto jpeg = dir.path() / "tagged.jpg";
  const auto tiff = dir.path() / "tagged.tif";
  const std::string source = (data / "images/jpeg/pil_sample_cmyk.jpg").string();
  int status = 0;
  ::osprane::testing::run_command("convert '" + source + "' -profile '" + profile.string() + "' '" + jpeg.string() +
                                      "' && convert '" + jpeg.string() + "' -compress none '" + tiff.string() + "'",
                                  &status);
  ASSERT_EQ(status, 0);
  for (const auto& file : {jpeg, tiff}) {
    const auto decoded = decode(read_file(file), {});
    if (!decoded && decoded.error().kind() == Error::Kind::Unsupported)
      GTEST_SKIP() << decoded.error().message();
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(decoded->cmyk);
    EXPECT_EQ(decoded->space.origin, SpaceOrigin::Converted);
    const auto raw = dir.path() / "ink.cmyk";
    ::osprane::testing::run_command("convert '" + file.string() + "' -depth 8 'cmyk:" + raw.string() + "'", &status);
    ASSERT_EQ(status, 0);
    const auto ink = read_file(raw);
    ASSERT_EQ(ink.size(), 4u * decoded->width * decoded->height);
    std::vector<std::vector<double>> values;
    for (std::size_t i = 0; i < ink.size(); i += 4)
      values.push_back({ink[i] / 2.55, ink[i + 1] / 2.55, ink[i + 2] / 2.55, ink[i + 3] / 2.55});
    const auto want = transicc_to_working(profile, values);
    ASSERT_TRUE(want);
    const auto got = decoded->to_working();
    double worst = 0;
    for (std::size_t i = 0; i < want->size(); ++i)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(got.pixels[i][c] - (*want)[i][c]));
    EXPECT_LT(worst, 1e-3) << file.filename();
  }
}

cmsHPROFILE linear_profile(const color::RgbSpace& s) {
  const cmsCIExyY white{s.white.x, s.white.y, 1.0};
  const cmsCIExyYTRIPLE primaries{{s.red.x, s.red.y, 1.0}, {s.green.x, s.green.y, 1.0}, {s.blue.x, s.blue.y, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  return p;
}

// The conversion of each named space into the working space is the one the
// engine builds from the same primaries; the matrices to XYZ agree too,
// apart from the D50 white itself, which the program takes from its xy
// chromaticity (Z 0.82510) where the engine uses the ICC's rounded XYZ
// (Z 0.8249).
TEST(ColourCheck, NamedSpaceMatricesAgreeWithTheEngine) {
  cmsHPROFILE working = linear_profile(color::REC2020);
  for (NamedSpace space : ALL_NAMED_SPACES) {
    const color::RgbSpace& s = rgb_space(space);
    cmsHPROFILE p = linear_profile(s);
    ASSERT_TRUE(p);
    cmsHTRANSFORM t = cmsCreateTransform(p, TYPE_RGB_DBL, working, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(t);
    const color::Mat3 ours = SourceSpace::of(space, SpaceOrigin::Assumed).to_space(color::REC2020);
    for (int c = 0; c < 3; ++c) {
      double unit[3] = {0, 0, 0}, out[3];
      unit[c] = 1;
      cmsDoTransform(t, unit, out, 1);
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(ours.at(r, c), out[r], 1e-4) << s.name << " " << r << c;
    }
    const color::Mat3 to_xyz = rgb_to_xyz_d50(s);
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
      ASSERT_TRUE(xyz);
      EXPECT_NEAR(to_xyz.at(0, c), xyz->X, 1e-4) << s.name;
      EXPECT_NEAR(to_xyz.at(1, c), xyz->Y, 1e-4) << s.name;
      EXPECT_NEAR(to_xyz.at(2, c), xyz->Z, 2.5e-4) << s.name;
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(p);
  }
  cmsCloseProfile(working);
}

}  // namespace
}  // namespace osprane::codecs
