#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "lensdb/lens_db.h"

namespace osprane::lensdb {
namespace {

Profile profile_of(std::string_view calibration, std::string_view lens_extra = "") {
  auto parsed = LensDb::parse("<lensdatabase><lens><maker>M</maker><model>L</model>" + std::string(lens_extra) +
                              "<calibration>" + std::string(calibration) + "</calibration></lens></lensdatabase>");
  EXPECT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->profiles.size(), 1u);
  return parsed->profiles.at(0);
}

ShotInfo shot(double focal, double width = 6000, double height = 4000) {
  ShotInfo s;
  s.focal = focal;
  s.width = width;
  s.height = height;
  return s;
}

double odd_poly(const std::array<double, 6>& c, double r) {
  const double r2 = r * r;
  return r * (c[0] + c[1] * r2 + c[2] * r2 * r2 + c[3] * r2 * r2 * r2);
}

TEST(LensCorrection, RefusesUnusableRequests) {
  const Profile p = profile_of(R"(<distortion model="poly3" focal="50" k1="0.01"/>)");
  for (const ShotInfo& s : {shot(50, 1, 4000), shot(50, 6000, 1), shot(0), shot(-5), shot(NAN), shot(INFINITY),
                            shot(50, NAN, 4000), shot(50, 6000, INFINITY)}) {
    EXPECT_FALSE(p.correction(s).has_value()) << s.focal << " " << s.width << "x" << s.height;
  }
  EXPECT_TRUE(p.correction(shot(50, 2, 2)).has_value());
}

TEST(LensCorrection, IdentityDistortionGivesIdentityWarp) {
  const Profile p = profile_of(R"(<distortion model="poly3" focal="50" k1="0"/>)");
  const auto lens = p.correction(shot(50));
  ASSERT_TRUE(lens.has_value());
  ASSERT_TRUE(lens->warp.has_value());
  EXPECT_FALSE(lens->vignette.has_value());
  EXPECT_FALSE(lens->has_stages());
  for (const auto& plane : lens->warp->planes) {
    EXPECT_NEAR(plane[0], 1.0, 1e-12);
    for (int i = 1; i < 6; ++i) EXPECT_NEAR(plane[i], 0.0, 1e-10);
  }
  EXPECT_EQ(lens->warp->center, (geom::Point{0.5, 0.5}));
  EXPECT_NEAR(lens->warp->radius, 0.60093, 1e-5);
  EXPECT_EQ(lens->warp->radius, std::hypot(6000.0, 4000.0) / 2 / 6000);
}

TEST(LensCorrection, WarpScaleFollowsAspectAndCropRatio) {
  // poly3 is exactly an odd cubic in the output radius:
  // r·((1 - k1) + k1·s²·r²), with s² = q²·(aspect² + 1).
  const double k1 = 0.02;
  const Profile p = profile_of(R"(<distortion model="poly3" focal="50" k1="0.02"/>)");
  struct Case {
    std::optional<double> shot_crop;
    double s2;
  };
  const Case cases[] = {
      {std::nullopt, 3.25}, {1.0, 3.25}, {1.5, 3.25 * 4.0 / 9.0}, {0.0, 3.25},  // unusable crop factors count as equal
      {-1.0, 3.25},         {NAN, 3.25},
  };
  for (const Case& c : cases) {
    ShotInfo s = shot(50);
    s.crop_factor = c.shot_crop;
    const auto lens = p.correction(s);
    ASSERT_TRUE(lens && lens->warp);
    for (const auto& plane : lens->warp->planes) {
      EXPECT_NEAR(plane[0], 1 - k1, 1e-9);
      EXPECT_NEAR(plane[1], k1 * c.s2, 1e-8);
      EXPECT_NEAR(plane[2], 0.0, 1e-8);
      EXPECT_NEAR(plane[3], 0.0, 1e-8);
    }
  }
}

TEST(LensCorrection, BracketsByFocalLength) {
  const Profile p = profile_of(R"(
      <distortion model="poly5" focal="50" k1="0.3" k2="0.1"/>
      <distortion model="poly3" focal="18" k1="0.1"/>
      <distortion model="ptlens" focal="35" a="0.01" b="0.02" c="0.03"/>)");
  const double r = 0.7;
  const double at18 = (1 - 0.1) + 0.1 * r * r;
  const double at35 = 0.01 * r * r * r + 0.02 * r * r + 0.03 * r + (1 - 0.01 - 0.02 - 0.03);
  const double at50 = 1 + 0.3 * r * r + 0.1 * r * r * r * r;
  EXPECT_DOUBLE_EQ(p.distortion_ratio(10, r), at18);
  EXPECT_DOUBLE_EQ(p.distortion_ratio(18, r), at18);
  EXPECT_DOUBLE_EQ(p.distortion_ratio(35, r), at35);
  EXPECT_DOUBLE_EQ(p.distortion_ratio(50, r), at50);
  EXPECT_DOUBLE_EQ(p.distortion_ratio(200, r), at50);
  EXPECT_DOUBLE_EQ(p.distortion_ratio(42.5, r), (at35 + at50) / 2);
  EXPECT_DOUBLE_EQ(p.distortion_ratio(20, r), at18 + (2.0 / 17.0) * (at35 - at18));
}

TEST(LensCorrection, SingleEntryServesEveryFocalLength) {
  const Profile p = profile_of(R"(<tca model="poly3" focal="24" vr="1.001" vb="0.999" cr="0.002" br="0.003"/>)");
  for (double f : {1.0, 24.0, 500.0}) {
    EXPECT_DOUBLE_EQ(p.tca_ratio(0, f, 0.5), 1.001 + 0.002 * 0.5 + 0.003 * 0.25);
    EXPECT_DOUBLE_EQ(p.tca_ratio(1, f, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(p.tca_ratio(2, f, 0.5), 0.999);
    EXPECT_DOUBLE_EQ(p.tca_ratio(7, f, 0.5), 0.999);
  }
  EXPECT_DOUBLE_EQ(p.distortion_ratio(24, 0.5), 1.0);
}

TEST(LensCorrection, NonRectilinearLensIgnoresDistortion) {
  const Profile fisheye = profile_of(R"(<distortion model="poly3" focal="8" k1="0.1"/>)", "<type>fisheye</type>");
  EXPECT_EQ(fisheye.distortion_ratio(8, 0.5), 1.0);
  EXPECT_FALSE(fisheye.correction(shot(8)).has_value());

  const Profile with_tca = profile_of(R"(<distortion model="poly3" focal="8" k1="0.1"/>
      <tca model="linear" focal="8" kr="1.0005" kb="0.9995"/>)",
                                      "<type>fisheye</type>");
  const auto lens = with_tca.correction(shot(8));
  ASSERT_TRUE(lens && lens->warp);
  EXPECT_NEAR(lens->warp->planes[0][0], 1.0005, 1e-12);
  EXPECT_NEAR(lens->warp->planes[1][0], 1.0, 1e-12);
  EXPECT_NEAR(lens->warp->planes[2][0], 0.9995, 1e-12);
  for (const auto& plane : lens->warp->planes) EXPECT_NEAR(plane[1], 0.0, 1e-9);
}

TEST(LensCorrection, TcaIsEvaluatedAtTheDistortedRadius) {
  const Profile p = profile_of(R"(<distortion model="poly3" focal="50" k1="0.05"/>
      <tca model="poly3" focal="50" vr="1" cr="0.001" vb="1" cb="-0.001"/>)");
  const auto lens = p.correction(shot(50));
  ASSERT_TRUE(lens && lens->warp);
  const double s = std::sqrt(3.25);
  for (double r : {0.1, 0.37, 0.8, 1.0}) {
    const double d = p.distortion_ratio(50, s * r);
    for (std::size_t k = 0; k < 3; ++k) {
      const double target = r * d * p.tca_ratio(k, 50, s * r * d);
      EXPECT_NEAR(odd_poly(lens->warp->planes[k], r), target, 1e-3) << k << " " << r;
    }
  }
}

TEST(LensCorrection, FoldingOrFailingChannelDropsOnlyTheWarp) {
  // k1 = -1: r·(2 - 3.25·r²) turns down before the corner.
  const Profile folding = profile_of(R"(<distortion model="poly3" focal="50" k1="-1"/>)");
  EXPECT_FALSE(folding.correction(shot(50)).has_value());

  // The red channel runs backwards; the vignette still stands.
  const Profile p = profile_of(R"(<tca model="linear" focal="50" kr="-1"/>
      <vignetting model="pa" focal="50" aperture="2.8" k1="-0.3"/>)");
  const auto lens = p.correction(shot(50));
  ASSERT_TRUE(lens.has_value());
  EXPECT_FALSE(lens->warp.has_value());
  EXPECT_TRUE(lens->vignette.has_value());
}

TEST(LensCorrection, VignettingChoosesDistanceAndInterpolatesInStops) {
  const Profile p = profile_of(R"(
      <vignetting model="pa" focal="50" aperture="2.8" distance="1" k1="-0.9"/>
      <vignetting model="pa" focal="50" aperture="5.6" distance="10" k1="-0.2"/>
      <vignetting model="pa" focal="50" aperture="2.8" distance="10" k1="-0.4"/>
      <vignetting model="pa" focal="50" aperture="5.6" distance="1" k1="-0.8"/>)");
  const double r = 1.0;
  auto att = [&](std::optional<double> aperture, std::optional<double> distance) {
    return p.vignetting_attenuation(50, aperture, distance, r).value_or(NAN);
  };
  // |1/2 - 1/10| = 0.4 is nearer than |1/2 - 1| = 0.5: the points at 10.
  EXPECT_DOUBLE_EQ(att(2.8, 2.0), 1 - 0.4);
  EXPECT_DOUBLE_EQ(att(2.8, std::nullopt), 1 - 0.4);  // the farthest distance
  EXPECT_DOUBLE_EQ(att(2.8, 1.0), 1 - 0.9);
  EXPECT_DOUBLE_EQ(att(2.8, 0.001), 1 - 0.9);          // closer than 1 cm counts as 1 cm
  EXPECT_DOUBLE_EQ(att(std::nullopt, 10.0), 1 - 0.4);  // the widest aperture
  EXPECT_DOUBLE_EQ(att(0.0, 10.0), 1 - 0.4);
  EXPECT_DOUBLE_EQ(att(1.4, 10.0), 1 - 0.4);
  EXPECT_DOUBLE_EQ(att(22, 10.0), 1 - 0.2);
  const double t = std::log2(4 / 2.8);
  EXPECT_NEAR(t, 0.5146, 1e-4);
  EXPECT_NEAR(att(4, 10.0), (1 - 0.4) + t * ((1 - 0.2) - (1 - 0.4)), 1e-12);
}

TEST(LensCorrection, VignettingBracketsDistinctFocalLengths) {
  const Profile p = profile_of(R"(
      <vignetting model="pa" focal="70" aperture="4" k1="-0.6"/>
      <vignetting model="pa" focal="24" aperture="4" k1="-0.2"/>
      <vignetting model="pa" focal="24" aperture="8" k1="-0.1"/>)");
  EXPECT_DOUBLE_EQ(*p.vignetting_attenuation(24, 4.0, std::nullopt, 1.0), 0.8);
  EXPECT_DOUBLE_EQ(*p.vignetting_attenuation(10, 4.0, std::nullopt, 1.0), 0.8);
  EXPECT_DOUBLE_EQ(*p.vignetting_attenuation(100, 4.0, std::nullopt, 1.0), 0.4);
  EXPECT_DOUBLE_EQ(*p.vignetting_attenuation(47, 4.0, std::nullopt, 1.0), 0.6);
  EXPECT_DOUBLE_EQ(*p.vignetting_attenuation(24, 4.0, std::nullopt, 0.0), 1.0);
  EXPECT_FALSE(profile_of(R"(<tca model="linear" focal="5"/>)").vignetting_attenuation(5, 4.0, 1.0, 1.0));
}

TEST(LensCorrection, VignetteFitInvertsTheAttenuation) {
  const Profile p = profile_of(R"(<vignetting model="pa" focal="35" aperture="2" k1="-0.3" k2="0.05" k3="-0.01"/>)");
  ShotInfo s = shot(35);
  s.aperture = 2.0;
  const auto lens = p.correction(s);
  ASSERT_TRUE(lens && lens->vignette);
  EXPECT_FALSE(lens->warp.has_value());
  EXPECT_EQ(lens->vignette->center, (geom::Point{0.5, 0.5}));
  for (double r : {0.0, 0.25, 0.5, 0.9, 1.0}) {
    const auto& k = lens->vignette->k;
    const double r2 = r * r;
    const double gain =
        1 + k[0] * r2 + k[1] * r2 * r2 + k[2] * std::pow(r2, 3) + k[3] * std::pow(r2, 4) + k[4] * std::pow(r2, 5);
    EXPECT_NEAR(gain * *p.vignetting_attenuation(35, 2.0, std::nullopt, r), 1.0, 0.01) << r;
  }
}

TEST(LensModels, FitEven4) {
  // An odd polynomial of the basis is reproduced exactly.
  auto exact = model::fit_even4([](double r) { return r * (1.1 - 0.2 * r * r + 0.05 * std::pow(r, 6)); });
  ASSERT_TRUE(exact.has_value());
  EXPECT_NEAR(exact->c[0], 1.1, 1e-9);
  EXPECT_NEAR(exact->c[1], -0.2, 1e-8);
  EXPECT_NEAR(exact->c[2], 0.0, 1e-7);
  EXPECT_NEAR(exact->c[3], 0.05, 1e-7);
  EXPECT_LT(exact->residual, 1e-12);
  // Something else leaves a residual.
  auto approx = model::fit_even4([](double r) { return std::tanh(1.5 * r); });
  ASSERT_TRUE(approx.has_value());
  EXPECT_GT(approx->residual, 1e-6);
  EXPECT_LT(approx->residual, 1e-2);
  // Not finite, or decreasing: no fit.
  EXPECT_FALSE(model::fit_even4([](double) { return NAN; }));
  EXPECT_FALSE(model::fit_even4([](double r) { return r == 0.5 ? INFINITY : r; }));
  EXPECT_FALSE(model::fit_even4([](double r) { return -r; }));
  EXPECT_FALSE(model::fit_even4([](double) { return 0.0; }));  // flat: never strictly growing
}

TEST(LensModels, FitGain5) {
  auto flat = model::fit_gain5([](double) { return std::nullopt; });
  ASSERT_TRUE(flat.has_value());
  for (double k : flat->k) EXPECT_EQ(k, 0.0);
  EXPECT_EQ(flat->residual, 0.0);
  // An attenuation of 0.02 counts as 0.05: a gain of 20.
  auto f = [](double r) { return 1.0 / (1.0 + 19.0 * r * r); };
  auto clamped = model::fit_gain5([&](double r) -> std::optional<double> { return r == 1.0 ? 0.02 : f(r); });
  auto plain = model::fit_gain5([&](double r) -> std::optional<double> { return f(r); });
  ASSERT_TRUE(clamped && plain);
  EXPECT_EQ(clamped->k, plain->k);
  EXPECT_NEAR(plain->k[0], 19.0, 1e-6);
  EXPECT_LT(plain->residual, 1e-9);
  EXPECT_FALSE(model::fit_gain5([](double r) -> std::optional<double> { return r > 0.5 ? NAN : 1.0; }));
}

TEST(LensCorrection, InstalledDatabaseProfilesCondense) {
  const std::filesystem::path dir = "/usr/share/lensfun/version_1";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "Lensfun data is not installed";
  auto loaded = LensDb::load_dir(dir);
  ASSERT_TRUE(loaded.has_value());
  std::size_t with_warp = 0, with_vignette = 0;
  for (const Profile& p : loaded->db.profiles) {
    ShotInfo s = shot(0);
    const auto& first = !p.distortion.empty() ? p.distortion.front().first
                        : !p.tca.empty()      ? p.tca.front().first
                                              : p.vignetting.front().focal;
    s.focal = first;
    s.crop_factor = p.crop_factor;
    s.aperture = 5.6;
    const auto lens = p.correction(s);
    if (!lens) continue;
    if (lens->warp) {
      ++with_warp;
      // Between the samples the fit stays close to the model too.
      const double sc = std::sqrt(p.aspect_ratio * p.aspect_ratio + 1);
      for (int j = 0; j < 64; j += 7) {
        const double r = (j + 0.5) / 64;
        const double d = p.distortion_ratio(s.focal, sc * r);
        ASSERT_NEAR(odd_poly(lens->warp->planes[1], r), r * d, 2e-3) << p.models[0];
      }
    }
    if (lens->vignette) ++with_vignette;
  }
  EXPECT_GT(with_warp, 500u);
  EXPECT_GT(with_vignette, 200u);
}

}  // namespace
}  // namespace osprane::lensdb
