#include "pipeline/output.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "json/value.h"
#include "pipeline/output_json.h"

namespace osprane::pipeline::output {
namespace {

using Kind = OutputTrc::Kind;

TEST(OutputSpaceParse, FiltersLettersAndDigitsAndMatchesAliases) {
  struct Case {
    std::string_view name;
    std::optional<OutputSpace> expected;
  };
  const Case cases[] = {
      {"sRGB", OutputSpace::Srgb},
      {"Display P3", OutputSpace::DisplayP3},
      {"display-p3", OutputSpace::DisplayP3},
      {"  p-3  ", OutputSpace::DisplayP3},
      {"DisplayP3", OutputSpace::DisplayP3},
      {"Adobe RGB (1998)", OutputSpace::AdobeRgb},
      {"Adobe RGB (1998) compatible", OutputSpace::AdobeRgb},
      {"Wide Gamut RGB", OutputSpace::AdobeRgb},
      {"ProPhoto", OutputSpace::ProPhoto},
      {"ROMM RGB", OutputSpace::ProPhoto},
      {"BT.2020", OutputSpace::Rec2020},
      {"ITU-R 2020", OutputSpace::Rec2020},
      {"rec2020", OutputSpace::Rec2020},
      // Non-ASCII characters are dropped like punctuation.
      {"Rec.\xC2\xA0" "2020", OutputSpace::Rec2020},
      {"sRGB IEC61966-2.1", std::nullopt},
      {"Rec. 709", std::nullopt},
      {"", std::nullopt},
      {"---", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_space(c.name), c.expected) << c.name;
}

TEST(OutputSpaceTable, CurvesAndSpaces) {
  EXPECT_EQ(trc(OutputSpace::Srgb), OutputTrc::srgb());
  EXPECT_EQ(trc(OutputSpace::DisplayP3), OutputTrc::srgb());
  EXPECT_EQ(trc(OutputSpace::AdobeRgb), OutputTrc::gamma(2.19921875f));
  EXPECT_EQ(trc(OutputSpace::ProPhoto).exponent, 1.8f);
  EXPECT_EQ(trc(OutputSpace::Rec2020).kind, Kind::Rec709);
  EXPECT_EQ(rgb_space(OutputSpace::AdobeRgb).name, "Adobe RGB (1998) compatible");
  EXPECT_EQ(rgb_space(OutputSpace::ProPhoto).white, color::D50_WHITE);
  EXPECT_EQ(static_cast<int>(OutputSpace::Rec2020), 4);
}

TEST(OutputSpaceLuma, SrgbIsTheFixedRec709TripleOthersTheYRow) {
  EXPECT_EQ(luma(OutputSpace::Srgb), (std::array<float, 3>{0.2126f, 0.7152f, 0.0722f}));
  for (OutputSpace s : {OutputSpace::DisplayP3, OutputSpace::AdobeRgb, OutputSpace::ProPhoto, OutputSpace::Rec2020}) {
    const auto y = rgb_space(s).luma();
    const auto l = luma(s);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l[i], static_cast<float>(y[i]));
    EXPECT_NEAR(double(l[0]) + l[1] + l[2], 1.0, 1e-6);
  }
  EXPECT_NEAR(luma(OutputSpace::Rec2020)[0], 0.2627f, 1e-4);
}

TEST(OutputTrcCurves, ThresholdsAndEdges) {
  const OutputTrc srgb = OutputTrc::srgb();
  const OutputTrc rec = OutputTrc::rec709();
  // The sRGB tests include their threshold, the Rec.709 tests exclude it.
  EXPECT_EQ(srgb.encode(0.0031308f), 12.92f * 0.0031308f);
  EXPECT_FLOAT_EQ(srgb.encode(0.0031308f), 0.04044994f);
  EXPECT_EQ(srgb.decode(0.04045f), 0.04045f / 12.92f);
  EXPECT_NEAR(srgb.decode(0.04045f), 0.0031308f, 1e-8f);
  EXPECT_EQ(rec.encode(0.018f), 1.099f * std::pow(0.018f, 0.45f) - 0.099f);
  EXPECT_EQ(rec.decode(0.081f), std::pow((0.081f + 0.099f) / 1.099f, 2.2222223f));
  EXPECT_EQ(rec.encode(0.0179f), 4.5f * 0.0179f);

  for (OutputSpace s : ALL_OUTPUT_SPACES) {
    const OutputTrc t = trc(s);
    EXPECT_EQ(t.encode(-0.5f), 0.0f);
    EXPECT_EQ(t.encode(7.0f), t.encode(1.0f));
    EXPECT_EQ(t.decode(-1.0f), 0.0f);
    EXPECT_TRUE(std::isnan(t.encode(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(t.decode(std::numeric_limits<float>::quiet_NaN())));
  }
  EXPECT_EQ(srgb.encode(1.0f), 0.99999994f);
  EXPECT_EQ(OutputTrc::gamma(1.8f).encode(1.0f), 1.0f);
  EXPECT_EQ(rec.encode(1.0f), 1.0f);
  EXPECT_EQ(OutputTrc::gamma(2.19921875f).encode(0.25f), std::pow(0.25f, 1.0f / 2.19921875f));
}

TEST(OutputTrcCurves, DecodeInvertsEncodeAcrossTheRange) {
  for (OutputSpace s : ALL_OUTPUT_SPACES) {
    const OutputTrc t = trc(s);
    float worst = 0.0f;
    for (int i = 0; i <= 4096; ++i) {
      const float v = static_cast<float>(i) / 4096.0f;
      worst = std::max(worst, std::fabs(t.decode(t.encode(v)) - v));
    }
    EXPECT_LT(worst, 2e-6f) << static_cast<int>(s);
  }
}

// The sRGB curve against the parametric curve an ICC engine uses.
TEST(OutputTrcCurves, SrgbAgreesWithLcms) {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> curve(cmsBuildParametricToneCurve(nullptr, 4, params),
                                                                    &cmsFreeToneCurve);
  ASSERT_TRUE(curve);
  for (int i = 0; i <= 1000; ++i) {
    const float e = static_cast<float>(i) / 1000.0f;
    EXPECT_NEAR(OutputTrc::srgb().decode(e), cmsEvalToneCurveFloat(curve.get(), e), 2e-6) << e;
  }
}

// Linear matrix/shaper profiles of each space, built by an ICC engine, give
// the working-to-output matrices: columns are recovered from small offsets
// around grey so that every colour stays inside both gamuts.
cmsHPROFILE linear_profile(const color::RgbSpace& space) {
  const cmsCIExyY white{space.white.x, space.white.y, 1.0};
  const cmsCIExyYTRIPLE primaries{{space.red.x, space.red.y, 1.0},
                                  {space.green.x, space.green.y, 1.0},
                                  {space.blue.x, space.blue.y, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  return profile;
}

TEST(OutputSpaceMatrices, AgreeWithLcms) {
  cmsHPROFILE working = linear_profile(color::REC2020);
  for (OutputSpace s : ALL_OUTPUT_SPACES) {
    cmsHPROFILE out = linear_profile(rgb_space(s));
    for (bool forward : {true, false}) {
      cmsHTRANSFORM t = cmsCreateTransform(forward ? working : out, TYPE_RGB_DBL, forward ? out : working,
                                           TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
      ASSERT_NE(t, nullptr);
      const color::Mat3 ours =
          forward ? from_working(s) : rgb_space(s).to_space(color::REC2020);
      double grey[3] = {0.5, 0.5, 0.5}, base[3];
      cmsDoTransform(t, grey, base, 1);
      for (int c = 0; c < 3; ++c) {
        double in[3] = {0.5, 0.5, 0.5}, got[3];
        in[c] += 0.1;
        cmsDoTransform(t, in, got, 1);
        for (int r = 0; r < 3; ++r) {
          EXPECT_NEAR((got[r] - base[r]) / 0.1, ours.at(r, c), 1e-4)
              << static_cast<int>(s) << (forward ? " forward " : " back ") << r << "," << c;
        }
      }
      cmsDeleteTransform(t);
    }
    cmsCloseProfile(out);
  }
  cmsCloseProfile(working);
}

TEST(DeepImageView, SixteenBitValuesScaleWithRounding) {
  DeepImage d{DeepImage::U16{128, 129, 32768, 65535, 0, 1}, 2, 1, OutputSpace::Srgb};
  const auto v = d.to_rgba8();
  ASSERT_EQ(v.width, 2u);
  EXPECT_EQ(v.at(0, 0), (raster::Rgba8{0, 1, 128, 255}));
  EXPECT_EQ(v.at(1, 0), (raster::Rgba8{255, 0, 0, 255}));
}

TEST(DeepImageView, FloatValuesClampEncodeAndRound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  DeepImage d{DeepImage::F32{1.5f, -1.0f, nan, 0.18f, 1.0f, 0.0f}, 2, 1, OutputSpace::Srgb};
  const auto v = d.to_rgba8();
  EXPECT_EQ(v.at(0, 0), (raster::Rgba8{255, 0, 0, 255}));
  const auto e = static_cast<std::uint8_t>(OutputTrc::srgb().encode(0.18f) * 255.0f + 0.5f);
  EXPECT_EQ(v.at(1, 0), (raster::Rgba8{e, 255, 0, 255}));
  // ProPhoto encodes with its own curve.
  DeepImage p{DeepImage::F32{0.18f, 0.18f, 0.18f}, 1, 1, OutputSpace::ProPhoto};
  const auto g = static_cast<std::uint8_t>(std::pow(0.18f, 1.0f / 1.8f) * 255.0f + 0.5f);
  EXPECT_EQ(p.to_rgba8().at(0, 0), (raster::Rgba8{g, g, g, 255}));
}

TEST(DeepImageView, OnlyWholeTriplesBecomePixels) {
  // 3k + 2 values: k pixels, the rest stay transparent black.
  DeepImage d{DeepImage::U16(3 * 2 + 2, 65535), 2, 2, OutputSpace::Rec2020};
  const auto v = d.to_rgba8();
  EXPECT_EQ(v.at(0, 0), (raster::Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(v.at(1, 0), (raster::Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(v.at(0, 1), (raster::Rgba8{0, 0, 0, 0}));
  EXPECT_EQ(v.at(1, 1), (raster::Rgba8{0, 0, 0, 0}));
  // More samples than pixels: the extra ones are ignored.
  DeepImage big{DeepImage::F32(30, 1.0f), 1, 1, OutputSpace::Srgb};
  EXPECT_EQ(big.to_rgba8().pixels.size(), 1u);
  DeepImage empty{DeepImage::F32{}, 0, 3, OutputSpace::Srgb};
  EXPECT_EQ(empty.to_rgba8().pixels.size(), 0u);
}

TEST(OutputSpaceJson, ExactNamesOnly) {
  for (OutputSpace s : ALL_OUTPUT_SPACES) {
    const std::string text = json::to_text(s);
    EXPECT_EQ(json::from_text<OutputSpace>(text).value(), s) << text;
    // Every JSON name is also one of the aliases.
    EXPECT_EQ(parse_space(json::enum_name(s)), s);
  }
  EXPECT_EQ(json::to_text(OutputSpace::DisplayP3), "\"displayP3\"");
  EXPECT_EQ(json::from_text<OutputSpace>(R"({"proPhoto":null})").value(), OutputSpace::ProPhoto);
  const auto bad = json::from_text<OutputSpace>("\"DisplayP3\"");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("srgb"), std::string::npos) << bad.error().message;
  EXPECT_NE(bad.error().message.find("rec2020"), std::string::npos);
  EXPECT_FALSE(json::from_text<OutputSpace>("3"));
  EXPECT_FALSE(json::from_value<OutputSpace>(json::Value(true)));
}

}  // namespace
}  // namespace osprane::pipeline::output
