#include "color/cct.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace osprane::color {
namespace {

TEST(LocusUv, FloorAndContinuations) {
  const Uv floor = locus_uv(1000.0);
  EXPECT_NEAR(floor.u, 0.455110, 1e-6);
  EXPECT_NEAR(floor.v, 0.362223, 1e-6);
  for (double t : {999.0, 500.0, 0.0, -20.0, -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(locus_uv(t), floor) << t;
  }

  // Beyond 25 000 K: on the line through the locus at 24 500 K and 25 000 K.
  const Uv hot = locus_uv(60000.0);
  EXPECT_NEAR(hot.u, 0.180724, 1e-6);
  EXPECT_NEAR(hot.v, 0.267266, 1e-6);
  const Uv a = locus_uv(24500.0), b = locus_uv(25000.0);
  EXPECT_NEAR((hot.u - a.u) * (b.v - a.v) - (hot.v - a.v) * (b.u - a.u), 0.0, 1e-15);
  // An infinite temperature stops at 50 times the step, not at infinity.
  const Uv inf = locus_uv(std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isfinite(inf.u) && std::isfinite(inf.v));
  EXPECT_NEAR(inf.u, a.u + 50 * (b.u - a.u), 1e-15);
}

TEST(LocusUv, ContinuousAtTheSeams) {
  // The pieces of the approximation and the straight continuations meet
  // closely at their boundaries.
  for (double t : {1667.0, 2222.0, 4000.0, 25000.0}) {
    const Uv below = locus_uv(std::nextafter(t, 0.0)), at = locus_uv(t),
             above = locus_uv(std::nextafter(t, 1e9));
    EXPECT_NEAR(below.u, at.u, 2e-4) << t;
    EXPECT_NEAR(below.v, at.v, 2e-4) << t;
    EXPECT_NEAR(above.u, at.u, 2e-4) << t;
    EXPECT_NEAR(above.v, at.v, 2e-4) << t;
  }
}

TEST(TempTintToXy, KnownPoints) {
  struct Case {
    double t, tint, x, y;
  };
  const Case cases[] = {
      {6500, 0, 0.313494, 0.323663},
      {5000, 0, 0.344992, 0.351587},
  };
  for (const auto& c : cases) {
    const Xy got = temp_tint_to_xy(c.t, c.tint);
    EXPECT_NEAR(got.x, c.x, 1e-6) << c.t;
    EXPECT_NEAR(got.y, c.y, 1e-6) << c.t;
  }
}

TEST(TempTintToXy, TintMovesAlongTheNormalTowardsGreen) {
  const Uv on = xy_to_uv(temp_tint_to_xy(5000, 0));
  const Uv green = xy_to_uv(temp_tint_to_xy(5000, 150));
  const Uv magenta = xy_to_uv(temp_tint_to_xy(5000, -150));
  EXPECT_NEAR(std::hypot(green.u - on.u, green.v - on.v), 0.05, 1e-12);
  EXPECT_GT(green.v, on.v);
  EXPECT_LT(magenta.v, on.v);
}

TEST(TempTintToXy, TintHasNoEffectBelowTheFloor) {
  const Xy base = temp_tint_to_xy(900, 0);
  for (double tint : {-150.0, 50.0, 1000.0}) EXPECT_EQ(temp_tint_to_xy(900, tint), base) << tint;
  // At 999.5 K the cooler end of the chord still lies on the floor but the
  // hotter end does not, so tint acts again.
  EXPECT_NE(temp_tint_to_xy(999.5, 100), temp_tint_to_xy(999.5, 0));
}

TEST(XyToTempTint, StandardIlluminants) {
  struct Case {
    const char* name;
    Xy xy;
    double t, t_tol, tint, tint_tol;
  };
  const Case cases[] = {
      // The program's short-form whites.
      {"D65 short", D65_WHITE, 6502, 1, 9.5, 0.1},
      {"D50 short", D50_WHITE, 4997, 1, 9.5, 0.1},
  };
  for (const auto& c : cases) {
    const TempTint got = xy_to_temp_tint(c.xy);
    EXPECT_NEAR(got.temperature, c.t, c.t_tol) << c.name;
    EXPECT_NEAR(got.tint, c.tint, c.tint_tol) << c.name;
  }
}

TEST(XyToTempTint, PublishedCorrelatedColourTemperatures) {
  // Published CCTs against the true Planckian locus (second radiation
  // constant 1.4388e-2). The cubic approximation of the locus puts them a few
  // kelvin lower, up to about 0.3% near illuminant A.
  struct Case {
    const char* name;
    Xy xy;
    double cct, tol;
  };
  const Case cases[] = {
      {"A", {0.44757, 0.40745}, 2856, 10},
      {"D50", {0.34567, 0.35850}, 5003, 5},
      {"D65", {0.31271, 0.32902}, 6504, 5},
  };
  for (const auto& c : cases) {
    const TempTint got = xy_to_temp_tint(c.xy);
    EXPECT_NEAR(got.temperature, c.cct, c.tol) << c.name;
  }
}

TEST(XyToTempTint, RoundTrips) {
  const TempTint back = xy_to_temp_tint(temp_tint_to_xy(5000, 50));
  EXPECT_NEAR(back.temperature, 5000, 5e-3);
  EXPECT_NEAR(back.tint, 50, 1e-6);

  // Points on the locus come back at their own temperature with no tint.
  for (double t : {1800.0, 2856.0, 3500.0, 5500.0, 8000.0, 15000.0}) {
    const TempTint on = xy_to_temp_tint(temp_tint_to_xy(t, 0));
    EXPECT_NEAR(on.temperature, t, t * 1e-9) << t;
    EXPECT_NEAR(on.tint, 0, 1e-6) << t;
  }

  // Off the locus the chord normal is not exactly the direction to the
  // nearest locus point; the gap is largest next to the kinks of the
  // approximation (4000 K) and where the locus crowds in uv (near 25 000 K).
  for (double t = 1700; t <= 45000; t *= 1.07) {
    for (double tint = -100; tint <= 100; tint += 25) {
      const TempTint got = xy_to_temp_tint(temp_tint_to_xy(t, tint));
      EXPECT_NEAR(got.temperature, t, t * 2e-3) << t << " " << tint;
      EXPECT_NEAR(got.tint, tint, 1e-2) << t << " " << tint;
    }
  }
}

TEST(XyToTempTint, ClampsToTheSearchedRange) {
  const TempTint hot = xy_to_temp_tint(uv_to_xy(locus_uv(80000)));
  EXPECT_NEAR(hot.temperature, 50000, 1e-3);
  const TempTint cool = xy_to_temp_tint(uv_to_xy(locus_uv(900)));
  EXPECT_NEAR(cool.temperature, 1000, 1e-6);
  // Far from the locus still gives a temperature in range, with large tint.
  const TempTint far = xy_to_temp_tint({0.2, 0.7});
  EXPECT_GE(far.temperature, MIN_TEMPERATURE);
  EXPECT_LE(far.temperature, MAX_TEMPERATURE);
  EXPECT_GT(far.tint, 100);
}

TEST(WbMatrix, IlluminantBecomesWhite) {
  // Under the space's own white only from_xyz · to_xyz remains.
  const Mat3 own = wb_matrix(REC2020, REC2020.white);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(own.at(r, c), r == c ? 1.0 : 0.0, 1e-12);
  }
  for (const RgbSpace* s : {&SRGB, &REC2020, &PROPHOTO_RGB}) {
    for (double t : {2856.0, 4000.0, 7500.0}) {
      const Xy ill = temp_tint_to_xy(t, 10);
      const auto w = xy_to_xyz(ill);
      const Mat3 from = s->from_xyz();
      const std::array<float, 3> rgb{
          static_cast<float>(from.at(0, 0) * w[0] + from.at(0, 1) * w[1] + from.at(0, 2) * w[2]),
          static_cast<float>(from.at(1, 0) * w[0] + from.at(1, 1) * w[1] + from.at(1, 2) * w[2]),
          static_cast<float>(from.at(2, 0) * w[0] + from.at(2, 1) * w[1] + from.at(2, 2) * w[2])};
      for (float v : wb_matrix(*s, ill).apply_f32(rgb)) EXPECT_NEAR(v, 1.0f, 1e-5f) << s->name << " " << t;
    }
  }
}

}  // namespace
}  // namespace osprane::color
