#include "pipeline/profiles.h"

#include <gtest/gtest.h>

#include <limits>

#include "pipeline/colorops.h"

namespace osprane::pipeline::profiles {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Treatment;
using develop::settings::Wheel;

DevelopSettings with_profile(const char* id, double amount) {
  DevelopSettings s;
  s.profile.id = id;
  s.profile.amount = amount;
  return s;
}

TEST(ProfileLooks, PassThroughWithoutACopy) {
  for (const auto& [id, amount] : std::initializer_list<std::pair<const char*, double>>{
           {"qv.color", 100}, {"lut:abc", 100}, {"qv.unknown", 100}, {"qv.vivid", 0}, {"qv.vivid", -50},
           {"qv.vivid", std::numeric_limits<double>::quiet_NaN()}, {"QV.VIVID", 100}}) {
    const DevelopSettings s = with_profile(id, amount);
    const auto view = effective(s);
    EXPECT_FALSE(view.is_copy()) << id << " " << amount;
    EXPECT_EQ(&view.get(), &s);
  }
  EXPECT_FALSE(is_look("qv.color"));
  EXPECT_TRUE(is_look("qv.bw.sepia"));
}

TEST(ProfileLooks, AdditiveChangesScaleWithTheAmountAndClamp) {
  auto vivid = effective(with_profile("qv.vivid", 50));
  ASSERT_TRUE(vivid.is_copy());
  EXPECT_EQ(vivid->light.contrast, 8);
  EXPECT_EQ(vivid->light.blacks, -3);
  EXPECT_EQ(vivid->color.vibrance, 7);
  EXPECT_EQ(vivid->color.saturation, 7);
  EXPECT_EQ(effective(with_profile("qv.vivid", 300))->light.contrast, 32);
  EXPECT_EQ(effective(with_profile("qv.vivid", 200))->light.contrast, 32);

  DevelopSettings s = with_profile("qv.vivid", 100);
  s.light.contrast = 99;
  EXPECT_EQ(effective(s)->light.contrast, 100);
  s = with_profile("qv.neutral", 100);
  s.light.contrast = -99;
  EXPECT_EQ(effective(s)->light.contrast, -100);
  // The input is never changed.
  EXPECT_EQ(s.light.contrast, -99);
}

TEST(ProfileLooks, BlackAndWhiteLooksSetTheTreatment) {
  EXPECT_EQ(effective(with_profile("qv.mono", 1))->treatment, Treatment::Bw);
  const auto red = effective(with_profile("qv.bw.red-filter", 100));
  EXPECT_EQ(red->treatment, Treatment::Bw);
  EXPECT_EQ(red->bw_mix.blue, -45);
  EXPECT_EQ(red->bw_mix.red, 40);
  // At amount 0 the treatment stays, but the colour stage still renders
  // the id in black and white.
  const DevelopSettings mono = with_profile("qv.mono", 0);
  EXPECT_EQ(effective(mono)->treatment, Treatment::Color);
  EXPECT_TRUE(colorops::is_black_and_white(mono));
}

TEST(ProfileLooks, WarmPrintAddsWheelVectors) {
  DevelopSettings s = with_profile("qv.film.warm-print", 100);
  s.grading.highlights = {220.0, 10.0, 0.0};
  const auto out = effective(s);
  EXPECT_NEAR(out->grading.highlights.hue, 40.0, 1e-9);
  EXPECT_NEAR(out->grading.highlights.sat, 8.0, 1e-9);
  // An untouched wheel takes the look's hue and saturation exactly.
  EXPECT_EQ(out->grading.shadows.hue, 25.0);
  EXPECT_EQ(out->grading.shadows.sat, 8.0);
  // The master curve is the faded identity.
  ASSERT_EQ(out->curve.master.size(), 2u);
  EXPECT_DOUBLE_EQ(out->curve.master[0].y, 0.04);
  EXPECT_DOUBLE_EQ(out->curve.master[1].y, 0.97);
  EXPECT_EQ(out->mixer.orange.lum, 4);
}

TEST(ProfileLooks, FadedSlideReplacesAOnePointCurve) {
  DevelopSettings s = with_profile("qv.film.faded-slide", 100);
  s.curve.red = {{0.5, 0.7}};
  const auto out = effective(s);
  ASSERT_EQ(out->curve.red.size(), 2u);
  EXPECT_EQ(out->curve.red[0], (geom::Point{0.0, 0.0}));
  EXPECT_EQ(out->curve.red[1].x, 1.0);
  EXPECT_DOUBLE_EQ(out->curve.red[1].y, 0.97);
  EXPECT_DOUBLE_EQ(out->curve.blue[0].y, 0.06);
  EXPECT_DOUBLE_EQ(out->curve.blue[1].y, 1.0);
  EXPECT_EQ(out->curve.shadows, 10);
}

TEST(ProfileFade, LiftAndTopLimits) {
  std::vector<geom::Point> curve = {{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}};
  fade(curve, 0.1, 1.0, 1.0);
  EXPECT_DOUBLE_EQ(curve[0].y, 0.1);
  EXPECT_DOUBLE_EQ(curve[2].y, 1.0);
  EXPECT_DOUBLE_EQ(curve[1].y, 0.55);
  curve = {{0.0, -0.5}, {1.0, 2.0}};
  fade(curve, 0.1, 1.0, 2.0);
  EXPECT_DOUBLE_EQ(curve[0].y, 0.2);
  EXPECT_DOUBLE_EQ(curve[1].y, 1.0);
  curve = {};
  fade(curve, 0.4, 0.5, 2.0);
  EXPECT_DOUBLE_EQ(curve[0].y, 0.45);
  EXPECT_DOUBLE_EQ(curve[1].y, 0.55);
}

TEST(ProfileWheel, VectorSumsAndLuminance) {
  Wheel w{350.0, 10.0, 95.0};
  wheel(w, 10.0, 10.0, 20.0, 1.0);
  EXPECT_NEAR(w.hue, 0.0, 1e-9);  // reduced into [0, 360)
  EXPECT_LT(w.hue, 360.0);
  EXPECT_NEAR(w.sat, 20.0 * std::cos(10.0 * 3.14159265358979 / 180.0), 1e-9);
  EXPECT_EQ(w.lum, 100.0);
  // Opposite equal vectors cancel: the hue stays, the saturation is 0.
  Wheel c{100.0, 10.0, 0.0};
  wheel(c, 280.0, 10.0, 0.0, 1.0);
  EXPECT_EQ(c.hue, 100.0);
  EXPECT_NEAR(c.sat, 0.0, 1e-9);
  Wheel big{0.0, 90.0, 0.0};
  wheel(big, 0.0, 30.0, 0.0, 2.0);
  EXPECT_EQ(big.sat, 100.0);
}

}  // namespace
}  // namespace osprane::pipeline::profiles
