#include "pipeline/proof.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <limits>

#include "base/testing/shared_data.h"
#include "pipeline/proof_json.h"

namespace osprane::pipeline::output {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(DisplaySpaceBuild, AcceptsNormalisedMatricesOnly) {
  const auto identity = DisplaySpace::from_matrix(color::Mat3::identity(), 42);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->profile_hash, 42u);
  const auto y = color::REC2020.luma();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(identity->luma[i], static_cast<float>(y[i]));
  EXPECT_EQ(identity->from_working, color::Mat3::identity().to_f32());

  color::Mat3 twice = color::Mat3::diagonal(2, 2, 2);
  EXPECT_FALSE(DisplaySpace::from_matrix(twice, 1)) << "white of luminance 2";
  color::Mat3 zero_row = color::Mat3::identity();
  zero_row.m[1] = {0, 0, 0};
  EXPECT_FALSE(DisplaySpace::from_matrix(zero_row, 1)) << "singular";
  color::Mat3 nan = color::Mat3::identity();
  nan.m[0][1] = std::nan("");
  EXPECT_FALSE(DisplaySpace::from_matrix(nan, 1));

  // A Display P3 monitor.
  const color::Mat3 p3 = color::DISPLAY_P3.to_space(color::REC2020);
  const auto display = DisplaySpace::from_matrix(p3, 7);
  ASSERT_TRUE(display);
  EXPECT_EQ(display->to_working, p3.to_f32());
  const auto white = color::apply_float(display->from_working, {1, 1, 1});
  for (float v : white) EXPECT_NEAR(v, 1.0f, 1e-6);
  EXPECT_NEAR(display->luma[1], color::DISPLAY_P3.luma()[1], 1e-6);
}

std::vector<ProofLut::Entry> ramp_entries(std::uint32_t n) {
  std::vector<ProofLut::Entry> e;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j)
      for (std::uint32_t k = 0; k < n; ++k) e.push_back({float(i), float(j), float(k), float(i + j + k)});
  return e;
}

TEST(ProofLutBuild, SizeCountAndFiniteness) {
  EXPECT_FALSE(ProofLut::from_entries(1, ramp_entries(1)));
  EXPECT_FALSE(ProofLut::from_entries(130, {}));
  EXPECT_FALSE(ProofLut::from_entries(3, ramp_entries(2)));
  auto bad = ramp_entries(3);
  bad[13][3] = NaN;
  EXPECT_FALSE(ProofLut::from_entries(3, bad));
  const auto big = ProofLut::from_entries(129, ramp_entries(129));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 129u);
}

TEST(ProofLutSample, TrilinearOverSrgbEncodedGrid) {
  const auto lut = *ProofLut::from_entries(5, ramp_entries(5));
  // Grid coordinate i stands for the value whose sRGB encoding is i / 4.
  const float v = OutputTrc::srgb().decode(0.5f);
  auto s = lut.sample({v, 0.0f, 1.0f});
  EXPECT_NEAR(s[0], 2.0f, 1e-4);
  EXPECT_EQ(s[1], 0.0f);
  EXPECT_NEAR(s[2], 4.0f, 1e-5);  // the encoding of 1 is just below 1
  s = lut.sample({2.0f, -1.0f, NaN});
  EXPECT_NEAR(s[0], 4.0f, 1e-5);
  EXPECT_EQ(s[1], 0.0f);
  EXPECT_EQ(s[2], 0.0f);
  s = lut.sample({1, 1, 1});
  for (float x : {s[0], s[1], s[2]}) EXPECT_NEAR(x, 4.0f, 1e-5);
}

ProofLut small_table(float mark) {
  auto e = ramp_entries(2);
  e[0][3] = mark;
  return *ProofLut::from_entries(2, e);
}

TEST(ProofProfiles, RegistrationEvictionAndLookup) {
  for (std::uint64_t k = 1; k <= 9; ++k) EXPECT_EQ(register_proof_profile(k, small_table(float(k))), k);
  EXPECT_FALSE(Proof{.profile = 1}.params(OutputSpace::Srgb).lut) << "evicted";
  const auto five = Proof{.profile = 5}.params(OutputSpace::Srgb).lut;
  ASSERT_TRUE(five);
  EXPECT_EQ(five->entries()[0][3], 5.0f);
  // Re-registering moves the key to the newest place without growing.
  register_proof_profile(5, small_table(50));
  register_proof_profile(10, small_table(10));
  EXPECT_TRUE(Proof{.profile = 5}.params(OutputSpace::Srgb).lut);
  EXPECT_FALSE(Proof{.profile = 2}.params(OutputSpace::Srgb).lut);
  EXPECT_EQ(five->entries()[0][3], 5.0f) << "a held table stays valid";
  // Key 0 is stored as 1 and replaces a table with key 1.
  EXPECT_EQ(register_proof_profile(0, small_table(100)), 1u);
  EXPECT_EQ(Proof{.profile = 1}.params(OutputSpace::Srgb).lut->entries()[0][3], 100.0f);
  EXPECT_FALSE(Proof{.profile = 0}.params(OutputSpace::Srgb).lut);
  EXPECT_FALSE(Proof{.profile = 12345}.params(OutputSpace::Srgb).lut);
}

TEST(ProofParamsBuild, MatricesForOutputAndDisplay) {
  const Proof proof{.space = OutputSpace::AdobeRgb, .dest_warning = true};
  const ProofParams p = proof.params(OutputSpace::ProPhoto);
  EXPECT_EQ(p.to_proof, color::REC2020.to_space(color::ADOBE_RGB).to_f32());
  EXPECT_EQ(p.from_proof, color::ADOBE_RGB.to_space(color::PROPHOTO_RGB).to_f32());
  EXPECT_EQ(p.proof_luma, luma(OutputSpace::AdobeRgb));
  EXPECT_TRUE(p.dest_warning);
  EXPECT_FALSE(p.display_warning);
  EXPECT_EQ(Proof{}.params(OutputSpace::Srgb).proof_luma, (std::array<float, 3>{0.2126f, 0.7152f, 0.0722f}));

  const auto display = *DisplaySpace::from_matrix(color::DISPLAY_P3.to_space(color::REC2020), 3);
  const ProofParams d = proof.params_display(display);
  // Proof space to the display's RGB: Adobe RGB to P3.
  const auto expected = color::ADOBE_RGB.to_space(color::DISPLAY_P3).to_f32();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(d.from_proof[r][c], expected[r][c], 1e-5);
  EXPECT_EQ(d.to_proof, p.to_proof);
}

TEST(ProofJson, KeysDefaultsAndArrays) {
  EXPECT_EQ(json::to_text(Proof{}), R"({"space":"srgb","destWarning":false,"displayWarning":false})");
  EXPECT_EQ(json::to_text(Proof{OutputSpace::Rec2020, true, false, 77}),
            R"({"space":"rec2020","destWarning":true,"displayWarning":false,"profile":77})");
  EXPECT_EQ(json::from_text<Proof>("{}").value(), Proof{});
  EXPECT_EQ(json::from_text<Proof>(R"(["displayP3", true])").value(),
            (Proof{OutputSpace::DisplayP3, true, false, 0}));
  EXPECT_EQ(json::from_text<Proof>(R"({"profile":18446744073709551615,"x":[1]})").value().profile,
            18446744073709551615ull);
  EXPECT_FALSE(json::from_text<Proof>(R"(["srgb", false, false, 0, 1])"));
  EXPECT_FALSE(json::from_text<Proof>(R"({"destWarning":1})"));
  EXPECT_FALSE(json::from_text<Proof>(R"({"profile":-1})"));
  EXPECT_FALSE(json::from_text<Proof>(R"({"space":"srgb","space":"srgb"})"));
  const auto wrong = json::from_text<Proof>("true");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("struct Proof"), std::string::npos);
  const Proof p{OutputSpace::ProPhoto, false, true, 5};
  EXPECT_EQ(json::from_value<Proof>(json::to_value(p)).value(), p);
}

// A real print profile: the table is built the way the proof-profile loader
// builds it, with an ICC engine's round trip working space -> profile ->
// working space, and the soft-proof lookups find its gamut.
TEST(ProofLutSample, PrintProfileRoundTripMarksOutOfGamutColours) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto icc = data / "icc" / "ghostscript_default_cmyk.icc";
  if (!std::filesystem::exists(icc)) GTEST_SKIP() << icc << " is absent";
  cmsHPROFILE cmyk = cmsOpenProfileFromFile(icc.c_str(), "r");
  ASSERT_NE(cmyk, nullptr);
  const cmsCIExyY white{0.3127, 0.329, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE working = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  cmsHTRANSFORM to = cmsCreateTransform(working, TYPE_RGB_FLT, cmyk, TYPE_CMYK_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHTRANSFORM back = cmsCreateTransform(cmyk, TYPE_CMYK_FLT, working, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_TRUE(to && back);
  constexpr std::uint32_t n = 17;
  const OutputTrc srgb = OutputTrc::srgb();
  std::vector<ProofLut::Entry> entries;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j)
      for (std::uint32_t k = 0; k < n; ++k) {
        const float grid[3] = {srgb.decode(i / float(n - 1)), srgb.decode(j / float(n - 1)),
                               srgb.decode(k / float(n - 1))};
        float ink[4], rgb[3];
        cmsDoTransform(to, grid, ink, 1);
        cmsDoTransform(back, ink, rgb, 1);
        float worst = 0.0f;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(srgb.encode(rgb[c]) - srgb.encode(grid[c])));
        entries.push_back({rgb[0], rgb[1], rgb[2], worst});
      }
  cmsDeleteTransform(to);
  cmsDeleteTransform(back);
  cmsCloseProfile(working);
  cmsCloseProfile(cmyk);

  auto table = ProofLut::from_entries(n, std::move(entries));
  ASSERT_TRUE(table);
  const std::uint64_t key = register_proof_profile(0xC0FFEE, std::move(*table));
  const auto lut = Proof{.profile = key}.params(OutputSpace::Srgb).lut;
  ASSERT_TRUE(lut);
  // A fully saturated working-space green is far outside a press gamut;
  // a light neutral prints.
  EXPECT_GT(lut->sample({0.0f, 1.0f, 0.0f})[3], PROOF_GAMUT_LIMIT);
  const auto grey = lut->sample({0.2f, 0.2f, 0.2f});
  EXPECT_LT(grey[3], PROOF_GAMUT_LIMIT);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], 0.2f, 0.02f);
}

}  // namespace
}  // namespace osprane::pipeline::output
