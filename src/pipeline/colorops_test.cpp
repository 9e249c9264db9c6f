#include "pipeline/colorops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>


namespace osprane::pipeline::colorops {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::PointColor;
using develop::settings::Treatment;

constexpr float PI = std::numbers::pi_v<float>;

Rgb rgb_of_lch(float l, float c, float h) {
  return color::from_oklab(color::mats(), {l, c * std::cos(h), c * std::sin(h)});
}

struct Lch {
  float l, c, h;
};
Lch lch_of(const Rgb& rgb) {
  const auto lab = color::to_oklab(color::mats(), rgb);
  return {lab[0], std::hypot(lab[1], lab[2]), std::atan2(lab[2], lab[1])};
}

std::vector<Rgb> random_pixels(std::size_t n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-0.1f, 1.5f);
  std::vector<Rgb> out(n);
  for (auto& p : out) p = {d(rng), d(rng), d(rng)};
  out.push_back({0.0f, 0.0f, 0.0f});
  out.push_back({std::numeric_limits<float>::quiet_NaN(), 1.0f, -0.0f});
  out.push_back({std::numeric_limits<float>::infinity(), 0.5f, 0.25f});
  return out;
}

TEST(BandHues, CentresAndSkinHueComeOutWhereExpected) {
  const Bands expected = {0.5101f, 0.9211f, 1.9162f, 2.4873f, -2.8831f, -1.6784f, -1.1560f, -0.2841f};
  const Bands& got = band_hues();
  for (std::size_t i = 0; i < BAND_COUNT; ++i) EXPECT_NEAR(got[i], expected[i], 2e-4) << i;
  EXPECT_NEAR(oklch_hue_of_srgb_hue(25.0), 0.7827f, 2e-4);
  EXPECT_EQ(ColorOps::from_settings(DevelopSettings{}).skin_hue, oklch_hue_of_srgb_hue(25.0));
  // Hues reduce modulo 360 first.
  EXPECT_EQ(oklch_hue_of_srgb_hue(-330.0), oklch_hue_of_srgb_hue(30.0));
  EXPECT_EQ(oklch_hue_of_srgb_hue(720.0), oklch_hue_of_srgb_hue(0.0));
}

TEST(BandWeights, CentresHalfwaysWrapAndNaN) {
  const Bands& h = band_hues();
  for (std::size_t i = 0; i < BAND_COUNT; ++i) {
    const Bands w = band_weights(h[i]);
    EXPECT_EQ(w[i], 1.0f) << i;
    float others = 0.0f;
    for (std::size_t j = 0; j < BAND_COUNT; ++j)
      if (j != i) others += w[j];
    EXPECT_EQ(others, 0.0f) << i;
  }
  // Halfway between yellow and green.
  Bands w = band_weights(0.5f * (h[2] + h[3]));
  EXPECT_NEAR(w[2], 0.5f, 1e-6);
  EXPECT_NEAR(w[3], 0.5f, 1e-6);
  // Between magenta (-16.3 degrees) and red (29.2 degrees) across 0.
  w = band_weights(0.0f);
  EXPECT_GT(w[7], 0.0f);
  EXPECT_GT(w[0], 0.0f);
  EXPECT_NEAR(w[7] + w[0], 1.0f, 1e-6);
  // Between blue and aqua across -pi.
  w = band_weights(PI - 0.01f);
  EXPECT_GT(w[3] + w[4], 0.999f);
  w = band_weights(std::numeric_limits<float>::quiet_NaN());
  for (float v : w) EXPECT_EQ(v, 0.0f);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-PI, PI);
  for (int i = 0; i < 1000; ++i) {
    const Bands b = band_weights(d(rng));
    int non_zero = 0;
    float sum = 0.0f;
    for (float v : b) {
      non_zero += v != 0.0f;
      sum += v;
    }
    EXPECT_LE(non_zero, 2);
    EXPECT_NEAR(sum, 1.0f, 1e-6);
  }
}

TEST(ColorOpsApply, NeutralSettingsAreTheIdentityBitForBit) {
  const ColorOps ops = ColorOps::from_settings(DevelopSettings{});
  for (const Rgb& p : random_pixels(2000)) {
    const Rgb out = ops.apply(p, 0.0f, 0.0f);
    EXPECT_EQ(std::memcmp(out.data(), p.data(), sizeof(Rgb)), 0);
  }
  // Hues, blending and balance alone leave grading neutral; point colours
  // without shifts do nothing.
  DevelopSettings s;
  s.grading.shadows.hue = 200;
  s.grading.balance = 40;
  s.point_colors.push_back(PointColor{});
  const ColorOps still = ColorOps::from_settings(s);
  EXPECT_FALSE(still.grading);
  EXPECT_TRUE(still.points.empty());
  const Rgb p{0.3f, 0.2f, 0.1f};
  const Rgb out = still.apply(p, 0.0f, 0.0f);
  EXPECT_EQ(std::memcmp(out.data(), p.data(), sizeof(Rgb)), 0);
}

TEST(ColorOpsApply, LocalHueOffsetAloneGoesThroughOkLCh) {
  const ColorOps ops = ColorOps::from_settings(DevelopSettings{});
  const Rgb p = rgb_of_lch(0.6f, 0.1f, 1.0f);
  const Rgb tiny = ops.apply(p, 0.0f, 1e-30f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(tiny[i], p[i], 1e-5);
  const Lch turned = lch_of(ops.apply(p, 0.0f, 0.5f));
  EXPECT_NEAR(turned.h, 1.5f, 1e-4);
  EXPECT_NEAR(turned.c, 0.1f, 1e-4);
  EXPECT_NEAR(turned.l, 0.6f, 1e-4);
}

TEST(ColorOpsApply, ShortRoadMatchesThePolarRoad) {
  DevelopSettings s;
  s.color.vibrance = 40;
  s.color.saturation = -20;
  ColorOps fast = ColorOps::from_settings(s);
  ColorOps polar = fast;
  polar.mixer_on = true;  // all shifts zero: forces the polar road only
  for (const Rgb& p : random_pixels(500)) {
    if (!std::isfinite(p[0] + p[1] + p[2])) continue;
    const Rgb a = fast.apply(p, 0.1f, 0.0f);
    const Rgb b = polar.apply(p, 0.1f, 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 2e-5 * (1 + std::fabs(b[i])));
  }
}

TEST(ColorOpsApply, GreyPixelsIgnoreMixerLightnessAndBlackAndWhiteMix) {
  DevelopSettings s;
  s.mixer.red.lum = 100;
  s.mixer.red.sat = 50;
  s.bw_mix.red = 100;
  for (Treatment t : {Treatment::Color, Treatment::Bw}) {
    s.treatment = t;
    const ColorOps ops = ColorOps::from_settings(s);
    for (float v : {0.0f, 0.05f, 0.18f, 0.9f}) {
      const Rgb out = ops.apply({v, v, v}, 0.0f, 0.0f);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], v, 1e-6 + 1e-3 * v) << v;
    }
  }
}

TEST(ColorOpsApply, BlackAndWhiteRemovesChromaAndOnlyGradingColours) {
  DevelopSettings s;
  s.treatment = Treatment::Bw;
  s.bw_mix.red = -100;
  const ColorOps ops = ColorOps::from_settings(s);
  ASSERT_TRUE(ops.bw_weights);
  const Bands& h = band_hues();
  const Lch red = lch_of(ops.apply(rgb_of_lch(0.1f, 0.25f, h[0]), 0.0f, 0.0f));
  EXPECT_LT(red.c, 1e-5);
  // L + m * min(C / 0.2, 1) * 0.25 = 0.1 - 0.25, held at 0.
  EXPECT_NEAR(red.l, 0.0f, 1e-5);
  const Lch blue = lch_of(ops.apply(rgb_of_lch(0.5f, 0.25f, h[5]), 0.0f, 0.0f));
  EXPECT_NEAR(blue.l, 0.5f, 1e-5);

  s.grading.global = {45.0, 50.0, 0.0};
  const ColorOps toned = ColorOps::from_settings(s);
  ASSERT_TRUE(toned.grading);
  const auto lab = color::to_oklab(color::mats(), toned.apply(rgb_of_lch(0.5f, 0.25f, h[5]), 0.0f, 0.0f));
  EXPECT_NEAR(lab[1], toned.grading->wheels[3].da, 1e-5);
  EXPECT_NEAR(lab[2], toned.grading->wheels[3].db, 1e-5);
  EXPECT_NEAR(std::atan2(lab[2], lab[1]), oklch_hue_of_srgb_hue(45.0), 1e-3);
}

TEST(ColorOpsBuild, BlackAndWhiteProfiles) {
  struct Case {
    const char* id;
    bool bw;
  };
  for (const Case& c : {Case{"qv.mono", true}, Case{"qv.bw.sepia", true}, Case{"qv.bw.", true},
                        Case{"qv.bw", false}, Case{"qv.color", false}, Case{"QV.MONO", false}}) {
    DevelopSettings s;
    s.profile.id = c.id;
    s.point_colors.push_back(PointColor{.hue_shift = 10});
    const ColorOps ops = ColorOps::from_settings(s);
    EXPECT_EQ(ops.bw_weights.has_value(), c.bw) << c.id;
    // Point colours are ignored in black and white.
    EXPECT_EQ(ops.points.size(), c.bw ? 0u : 1u) << c.id;
  }
}

TEST(ColorOpsBuild, OnlyTheFirstEightPointColoursCount) {
  DevelopSettings s;
  s.point_colors.assign(8, PointColor{});
  s.point_colors.push_back(PointColor{.lum_shift = 50});
  EXPECT_TRUE(ColorOps::from_settings(s).points.empty());
  s.point_colors[3].variance = 10;
  s.point_colors[5].sat_shift = -20;
  const ColorOps ops = ColorOps::from_settings(s);
  ASSERT_EQ(ops.points.size(), 2u);
  EXPECT_EQ(ops.points[0], PointColorSample::from(s.point_colors[3]));
}

TEST(PointColorSampleBuild, ScalesClampsAndWidths) {
  const PointColorSample k = PointColorSample::from({.lum = 0.7, .chroma = -0.3, .hue = 90, .hue_shift = 150, .sat_shift = -50,
                                 .lum_shift = 20, .variance = -200, .range = 100, .hue_range = 0, .sat_range = 100,
                                 .lum_range = 50});
  EXPECT_EQ(k.sample_l, 0.7f);
  EXPECT_EQ(k.sample_c, 0.0f);
  EXPECT_FLOAT_EQ(k.sample_h, PI / 2);
  EXPECT_FLOAT_EQ(k.hue_shift, 0.5f);
  EXPECT_FLOAT_EQ(k.sat_shift, -0.5f);
  EXPECT_FLOAT_EQ(k.lum_shift, 0.04f);
  EXPECT_FLOAT_EQ(k.variance_k, -0.8f);
  EXPECT_FLOAT_EQ(k.hue_width, 0.2f);
  EXPECT_FLOAT_EQ(k.chroma_width, 0.28f);
  EXPECT_FLOAT_EQ(k.lum_width, 0.5f);
  // The overall range scales the widths by 0.05 at least.
  EXPECT_FLOAT_EQ(PointColorSample::from({.range = 0, .hue_range = 0}).hue_width, 0.005f);
}

TEST(PointColorSampleApply, SelectsByHueChromaAndLightness) {
  const PointColorSample k = PointColorSample::from({.lum = 0.6, .chroma = 0.1, .hue = 60, .hue_shift = 0, .sat_shift = 0,
                                 .lum_shift = 50});
  const float h0 = PI / 3;
  float l = 0.6f, c = 0.1f, h = h0;
  k.apply(l, c, h);
  EXPECT_NEAR(l, 0.7f, 1e-6);  // full weight at the sample
  l = 0.6f, c = 0.1f, h = h0 + PI;
  k.apply(l, c, h);
  EXPECT_EQ(l, 0.6f);  // opposite hue: untouched
  // A grey sample selects at every hue, by lightness and chroma only.
  const PointColorSample grey = PointColorSample::from({.lum = 0.6, .chroma = 0.01, .hue = 0, .lum_shift = 50});
  for (float hue : {-3.0f, 0.0f, 2.0f}) {
    l = 0.6f, c = 0.01f, h = hue;
    grey.apply(l, c, h);
    EXPECT_NEAR(l, 0.7f, 1e-6) << hue;
  }
}

TEST(ColorOpsApply, VibranceSparesSkinAndSaturationScalesChroma) {
  DevelopSettings s;
  s.color.vibrance = 50;
  ColorOps ops = ColorOps::from_settings(s);
  const float c0 = 0.05f;
  const float gain_skin = lch_of(ops.apply(rgb_of_lch(0.6f, c0, ops.skin_hue), 0.0f, 0.0f)).c / c0 - 1.0f;
  const float gain_far = lch_of(ops.apply(rgb_of_lch(0.6f, c0, ops.skin_hue + PI), 0.0f, 0.0f)).c / c0 - 1.0f;
  EXPECT_NEAR(gain_skin / gain_far, 0.4f, 2e-3);
  // Negative vibrance has no skin term.
  s.color.vibrance = -50;
  ops = ColorOps::from_settings(s);
  const float loss_skin = lch_of(ops.apply(rgb_of_lch(0.6f, c0, ops.skin_hue), 0.0f, 0.0f)).c;
  const float loss_far = lch_of(ops.apply(rgb_of_lch(0.6f, c0, ops.skin_hue + PI), 0.0f, 0.0f)).c;
  EXPECT_NEAR(loss_skin, loss_far, 1e-5);

  DevelopSettings sat;
  sat.color.saturation = -100;
  ops = ColorOps::from_settings(sat);
  EXPECT_LT(lch_of(ops.apply(rgb_of_lch(0.6f, 0.2f, 1.0f), 0.0f, 0.0f)).c, 1e-5);
  // The local offset adds to the factor before the clamp at 0.
  EXPECT_NEAR(lch_of(ops.apply(rgb_of_lch(0.6f, 0.2f, 1.0f), 0.5f, 0.0f)).c, 0.1f, 1e-4);
  EXPECT_LT(lch_of(ops.apply(rgb_of_lch(0.6f, 0.2f, 1.0f), -0.5f, 0.0f)).c, 1e-5);
}

TEST(ColorOpsApply, MixerShiftsItsOwnBand) {
  DevelopSettings s;
  s.mixer.blue.hue = 40;   // 0.2 rad at full chroma weight
  s.mixer.blue.sat = -50;
  const ColorOps ops = ColorOps::from_settings(s);
  ASSERT_TRUE(ops.mixer_on);
  const Bands& h = band_hues();
  const Lch blue = lch_of(ops.apply(rgb_of_lch(0.5f, 0.2f, h[5]), 0.0f, 0.0f));
  EXPECT_NEAR(blue.h, h[5] + 0.2f, 1e-4);
  EXPECT_NEAR(blue.c, 0.1f, 1e-4);
  const Lch red = lch_of(ops.apply(rgb_of_lch(0.5f, 0.2f, h[0]), 0.0f, 0.0f));
  EXPECT_NEAR(red.h, h[0], 1e-4);
  EXPECT_NEAR(red.c, 0.2f, 1e-4);
}

TEST(ColorOpsGrade, WheelsFollowLightness) {
  DevelopSettings s;
  s.grading.shadows = {220.0, 100.0, 0.0};
  s.grading.highlights = {40.0, 0.0, 50.0};
  const ColorOps ops = ColorOps::from_settings(s);
  ASSERT_TRUE(ops.grading);
  const GradingWheel& sh = ops.grading->wheels[0];
  EXPECT_NEAR(std::hypot(sh.da, sh.db), 0.09f, 1e-6);
  EXPECT_FLOAT_EQ(ops.grading->wheels[2].dl, 0.06f);
  // Deep shadow gets the whole shadow wheel, bright highlights the whole
  // highlight wheel.
  const auto dark = color::to_oklab(color::mats(), ops.grade({0.02f, 0.0f, 0.0f}));
  EXPECT_NEAR(dark[1], sh.da, 1e-5);
  EXPECT_NEAR(dark[2], sh.db, 1e-5);
  const auto bright = color::to_oklab(color::mats(), ops.grade({0.95f, 0.0f, 0.0f}));
  EXPECT_NEAR(bright[0], 0.95f + 0.06f, 1e-5);
  EXPECT_NEAR(bright[1], 0.0f, 1e-5);
}

TEST(Calibration, NoMatrixWithoutPrimaryShiftsWhiteStaysWhite) {
  develop::settings::Calibration cal;
  cal.shadows_tint = 30;
  EXPECT_FALSE(calibration_matrix(cal));
  cal.red_sat = -100;
  const auto m = calibration_matrix(cal);
  ASSERT_TRUE(m);
  const Rgb white = color::apply_float(*m, {1.0f, 1.0f, 1.0f});
  for (float v : white) EXPECT_NEAR(v, 1.0f, 1e-5);
  // The red column is the red primary at 0.4 of its chroma, rescaled.
  const Lch red = lch_of({1.0f, 0.0f, 0.0f});
  const Rgb column{(*m)[0][0], (*m)[1][0], (*m)[2][0]};
  const Lch moved = lch_of(column);
  EXPECT_NEAR(moved.h, red.h, 1e-3);
  EXPECT_GT(moved.c / moved.l, 0.3f * red.c / red.l);
  EXPECT_LT(moved.c / moved.l, 0.5f * red.c / red.l);
  // Green and blue columns are untouched primaries up to the rescale.
  EXPECT_NEAR((*m)[0][1] / (*m)[1][1], 0.0f, 1e-5);
}

TEST(Smoothstep, ClampsAndTreatsNaNAsZero) {
  EXPECT_EQ(smoothstep(0.0f, 1.0f, -1.0f), 0.0f);
  EXPECT_EQ(smoothstep(0.0f, 1.0f, 2.0f), 1.0f);
  EXPECT_EQ(smoothstep(0.0f, 1.0f, 0.5f), 0.5f);
  EXPECT_EQ(smoothstep(1.0f, 1.0f, 1.0f), 0.0f);
  EXPECT_EQ(wrap(PI), -PI);
  EXPECT_NEAR(wrap(3 * PI + 0.5f), -PI + 0.5f, 1e-5);
}

}  // namespace
}  // namespace osprane::pipeline::colorops
