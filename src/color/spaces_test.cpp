#include "color/spaces.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace osprane::color {

void PrintTo(const Mat3& m, std::ostream* os) {
  *os << "[";
  for (const auto& row : m.m) *os << "[" << row[0] << ", " << row[1] << ", " << row[2] << "]";
  *os << "]";
}

namespace {

using Rows = std::array<std::array<double, 3>, 3>;

void expect_near(const Mat3& got, const Rows& want, double tol, const std::string& what) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(got.at(r, c), want[r][c], tol) << what << " (" << r << ", " << c << ")";
    }
  }
}

// Published RGB-to-XYZ matrices. sRGB from IEC 61966-2-1 (4 decimals),
// Display P3 from SMPTE EG 432-1, Rec.2020 from ITU-R BT.2087, Adobe RGB from
// the Adobe RGB (1998) colour image encoding. ProPhoto is compared with the matrix
// derived from the ROMM primaries and the D50 XYZ (0.96422, 1, 0.82521); the
// program writes D50 in the short form 0.3457, 0.3585, which moves Z by
// about 1e-4, hence the wider tolerance there.
TEST(RgbSpace, ToXyzMatchesPublishedMatrices) {
  struct Case {
    const RgbSpace* space;
    Rows want;
    double tol;
  };
  const Case cases[] = {
      {&SRGB, {{{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}}}, 6e-5},
      {&DISPLAY_P3,
       {{{0.4865709, 0.2656677, 0.1982173}, {0.2289746, 0.6917385, 0.0792869}, {0.0, 0.0451134, 1.0439444}}},
       1e-6},
      {&REC2020,
       {{{0.6369580, 0.1446169, 0.1688810}, {0.2627002, 0.6779981, 0.0593017}, {0.0, 0.0280727, 1.0609851}}},
       1e-6},
      {&ADOBE_RGB,
       {{{0.57667, 0.18556, 0.18823}, {0.29734, 0.62736, 0.07529}, {0.02703, 0.07069, 0.99134}}},
       1e-5},
      {&PROPHOTO_RGB,
       {{{0.7976749, 0.1351917, 0.0313534}, {0.2880402, 0.7118741, 0.0000857}, {0.0, 0.0, 0.8252100}}},
       1.5e-4},
  };
  for (const auto& c : cases) expect_near(c.space->to_xyz(), c.want, c.tol, std::string(c.space->name));
}

TEST(RgbSpace, WhiteMapsToWhitePointWithUnitY) {
  for (const RgbSpace* s : {&SRGB, &DISPLAY_P3, &ADOBE_RGB, &PROPHOTO_RGB, &REC2020}) {
    const Mat3 t = s->to_xyz();
    const auto w = xy_to_xyz(s->white);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(t.at(r, 0) + t.at(r, 1) + t.at(r, 2), w[r], 1e-12) << s->name << " row " << r;
    }
  }
  // The sRGB row sums are the XYZ of the short-form D65.
  const Mat3 t = SRGB.to_xyz();
  expect_near(t, {{{0.412391, 0.357584, 0.180481}, t.m[1], t.m[2]}}, 1e-6, "sRGB first row");
  EXPECT_NEAR(t.at(0, 0) + t.at(0, 1) + t.at(0, 2), 0.950456, 1e-6);
  EXPECT_NEAR(t.at(2, 0) + t.at(2, 1) + t.at(2, 2), 1.089058, 1e-6);
}

TEST(RgbSpace, FromXyzInvertsToXyz) {
  for (const RgbSpace* s : {&SRGB, &DISPLAY_P3, &ADOBE_RGB, &PROPHOTO_RGB, &REC2020}) {
    expect_near(Mat3::mul(s->from_xyz(), s->to_xyz()), Mat3::identity().m, 1e-12, std::string(s->name));
    // Between a space and itself the matrix is the identity within rounding.
    expect_near(s->to_space(*s), Mat3::identity().m, 1e-12, std::string(s->name) + " to itself");
  }
}

TEST(RgbSpace, Luma) {
  const auto srgb = SRGB.luma();
  EXPECT_NEAR(srgb[0], 0.212639, 1e-6);
  EXPECT_NEAR(srgb[1], 0.715169, 1e-6);
  EXPECT_NEAR(srgb[2], 0.072192, 1e-6);
  const auto rec = REC2020.luma();
  EXPECT_NEAR(rec[0], 0.262700, 1e-6);
  EXPECT_NEAR(rec[1], 0.677998, 1e-6);
  EXPECT_NEAR(rec[2], 0.059302, 1e-6);
  EXPECT_EQ(rec, REC2020.to_xyz().m[1]);
}

TEST(RgbSpace, SrgbToRec2020) {
  const Mat3 m = SRGB.to_space(REC2020);
  // Agrees with the four-decimal BT.709 to BT.2020 matrix of ITU-R BT.2087.
  expect_near(m,
              {{{0.627404, 0.329283, 0.043313}, {0.069097, 0.919540, 0.011362}, {0.016391, 0.088013, 0.895595}}},
              1e-6, "sRGB to Rec.2020");
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(m.at(r, 0) + m.at(r, 1) + m.at(r, 2), 1.0, 1e-12);
}

TEST(RgbSpace, CrossWhiteConversionsKeepWhite) {
  for (auto [src, dst] : {std::pair{&PROPHOTO_RGB, &REC2020}, std::pair{&REC2020, &PROPHOTO_RGB},
                          std::pair{&PROPHOTO_RGB, &SRGB}}) {
    const auto out = src->to_space(*dst).apply_f32({1.0f, 1.0f, 1.0f});
    for (float v : out) EXPECT_NEAR(v, 1.0f, 1e-6f) << src->name << " to " << dst->name;
  }
}

TEST(RgbSpace, CollinearPrimariesGiveUnscaledMatrixAndIdentityInverse) {
  // All three on the line y = 0.5, with coordinates exact in binary so the
  // determinant is exactly 0 rather than a rounding residue.
  const RgbSpace line{"line", {0.25, 0.5}, {0.125, 0.5}, {0.375, 0.5}, D65_WHITE};
  const Mat3 t = line.to_xyz();
  const auto r = xy_to_xyz(line.red), g = xy_to_xyz(line.green), b = xy_to_xyz(line.blue);
  const Mat3 unscaled{{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}}};
  EXPECT_EQ(t, unscaled);
  EXPECT_EQ(line.from_xyz(), Mat3::identity());
}

TEST(RgbSpace, ZeroYGivesNonFiniteMatrixWithoutFailing) {
  const RgbSpace bad{"bad", {0.64, 0.0}, {0.30, 0.60}, {0.15, 0.06}, D65_WHITE};
  const Mat3 t = bad.to_xyz();
  bool any_non_finite = false;
  for (const auto& row : t.m) {
    for (double v : row) any_non_finite |= !std::isfinite(v);
  }
  EXPECT_TRUE(any_non_finite);
}

TEST(Bradford, EqualWhitesGiveExactIdentity) {
  EXPECT_EQ(bradford(D65_WHITE, D65_WHITE), Mat3::identity());
  const Xy nudged{std::nextafter(D65_WHITE.x, 1.0), D65_WHITE.y};
  const Mat3 m = bradford(D65_WHITE, nudged);
  EXPECT_NE(m, Mat3::identity());
  expect_near(m, Mat3::identity().m, 1e-12, "one bit apart");
}

TEST(Bradford, InverseConstantIsTheInverse) {
  EXPECT_EQ(BRADFORD_INVERSE.at(0, 0), 0.9869929054667123);
  EXPECT_EQ(BRADFORD_INVERSE.at(0, 1), -0.14705425642099013);
  EXPECT_EQ(BRADFORD_INVERSE.at(0, 2), 0.15996265166373125);
  expect_near(Mat3::mul(BRADFORD_INVERSE, BRADFORD), Mat3::identity().m, 1e-15, "B^-1 B");
  EXPECT_EQ(BRADFORD.inverse_or_identity(), BRADFORD_INVERSE);
}

TEST(Bradford, D65ToD50MatchesPublishedMatrix) {
  // The published matrix is built from the whites XYZ (0.95047, 1, 1.08883)
  // and (0.96422, 1, 0.82521); pass their exact chromaticities.
  const double s65 = 0.95047 + 1 + 1.08883, s50 = 0.96422 + 1 + 0.82521;
  const Mat3 m = bradford({0.95047 / s65, 1 / s65}, {0.96422 / s50, 1 / s50});
  expect_near(m,
              {{{1.0478112, 0.0228866, -0.0501270},
                {0.0295424, 0.9904844, -0.0170491},
                {-0.0092345, 0.0150436, 0.7521316}}},
              1e-6, "D65 to D50");
  // It takes the source white to the destination white.
  const auto w = xy_to_xyz(D65_WHITE), w50 = xy_to_xyz(D50_WHITE);
  const Mat3 short_form = bradford(D65_WHITE, D50_WHITE);
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(short_form.at(r, 0) * w[0] + short_form.at(r, 1) * w[1] + short_form.at(r, 2) * w[2], w50[r],
                1e-12);
  }
}

TEST(Mat3, MulPutsTheLeftOperandFirst) {
  const Mat3 a{{{{1, 2, 0}, {0, 1, 0}, {0, 0, 1}}}};
  const Mat3 b{{{{1, 0, 0}, {3, 1, 0}, {0, 0, 1}}}};
  EXPECT_EQ(Mat3::mul(a, b), (Mat3{{{{7, 2, 0}, {3, 1, 0}, {0, 0, 1}}}}));
  EXPECT_EQ(Mat3::mul(b, a), (Mat3{{{{1, 2, 0}, {3, 7, 0}, {0, 0, 1}}}}));
}

TEST(Mat3, ApplyF32RoundsOnceAtTheEnd) {
  // 1 + 2^-24 + 2^-24: summing in float would lose both halves; in double the
  // sum is 1 + 2^-23, which is representable.
  const double half_ulp = std::ldexp(1.0, -24);
  const Mat3 m{{{{1, half_ulp, half_ulp}, {0, 1, 0}, {0, 0, 1}}}};
  const auto out = m.apply_f32({1.0f, 1.0f, 1.0f});
  EXPECT_EQ(out[0], 1.0f + std::ldexp(1.0f, -23));
  const auto f = SRGB.to_xyz().to_f32();
  EXPECT_EQ(f[0][0], static_cast<float>(SRGB.to_xyz().at(0, 0)));
}

TEST(Luminance2020, WeightsAndOrder) {
  EXPECT_EQ(luminance_2020(1.0f, 1.0f, 1.0f), 0.99999994f);
  EXPECT_EQ(luminance_2020(1.0f, 0.0f, 0.0f), 0.2627f);
  EXPECT_EQ(luminance_2020({0.0f, 1.0f, 0.0f}), 0.678f);
  EXPECT_EQ(luminance_2020(0.0f, 0.0f, 1.0f), 0.0593f);
  static_assert(luminance_2020(0.0f, 0.0f, 0.0f) == 0.0f);
}

}  // namespace
}  // namespace osprane::color
