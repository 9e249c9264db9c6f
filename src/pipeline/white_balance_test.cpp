#include "pipeline/white_balance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "develop/settings.h"

namespace osprane::pipeline::white_balance {
namespace {

using color::Mat3;
using color::TempTint;
using develop::settings::DevelopSettings;
using develop::settings::WbMode;
using develop::settings::WbScale;

DevelopSettings wb(WbMode mode, double temp, double tint, WbScale scale) {
  DevelopSettings s;
  s.wb.mode = mode;
  s.wb.temp = temp;
  s.wb.tint = tint;
  s.wb.scale = scale;
  return s;
}

WbSource jpeg() { return WbSource{}; }
WbSource absolute_raw(bool fitted) { return WbSource{{4900.0, 7.0}, true, false, fitted, {}}; }
WbSource relative_raw() { return WbSource{{6500.0, 0.0}, true, true, false, {}}; }

void expect_pair(TempTint got, double t, double n, double tolerance = 1e-9) {
  EXPECT_NEAR(got.temperature, t, tolerance);
  EXPECT_NEAR(got.tint, n, tolerance);
}

// W(target) · W(as shot)⁻¹ scaled to keep the luminance of white at 1.
color::Mat3F expected_matrix(color::Xy target, color::Xy shot) {
  const Mat3 m = Mat3::mul(color::wb_matrix(color::REC2020, target),
                           color::wb_matrix(color::REC2020, shot).inverse_or_identity());
  double lum = 0;
  const double weights[3] = {0.2627, 0.678, 0.0593};
  for (int r = 0; r < 3; ++r) lum += weights[r] * (m.at(r, 0) + m.at(r, 1) + m.at(r, 2));
  color::Mat3F out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = static_cast<float>(m.at(r, c) / lum);
  return out;
}

void expect_matrix(const std::optional<color::Mat3F>& got, const color::Mat3F& want) {
  ASSERT_TRUE(got.has_value());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*got)[r][c], want[r][c], 2e-6f) << r << "," << c;
}

TEST(EffectiveWb, FollowsTheModeTheScaleAndTheSource) {
  // As shot wins for every source.
  for (const WbSource& src : {jpeg(), absolute_raw(true), absolute_raw(false), relative_raw()}) {
    const TempTint got = effective_wb(src, wb(WbMode::AsShot, 3000, 40, WbScale::Kelvin));
    expect_pair(got, src.as_shot.temperature, src.as_shot.tint);
    EXPECT_FALSE(wb_matrix_for(src, wb(WbMode::AsShot, 3000, 40, WbScale::Legacy)).has_value());
  }
  // Presets only on raws with absolute white balance.
  expect_pair(effective_wb(absolute_raw(false), wb(WbMode::Tungsten, 9000, 50, WbScale::Kelvin)), 2850, 0);
  expect_pair(effective_wb(absolute_raw(false), wb(WbMode::Fluorescent, 9000, 50, WbScale::Kelvin)), 3800, 21);
  expect_pair(effective_wb(relative_raw(), wb(WbMode::Tungsten, 9000, 50, WbScale::Kelvin)), 9000, 50);
  expect_pair(effective_wb(jpeg(), wb(WbMode::Shade, 4000, -5, WbScale::Legacy)), 4000, -5);
  // Auto and custom keep the record's numbers.
  expect_pair(effective_wb(absolute_raw(false), wb(WbMode::Custom, 5100, 3, WbScale::Kelvin)), 5100, 3);
}

TEST(EffectiveWb, LegacyRecordOfAFittedLookRawIsConverted) {
  const WbSource src = absolute_raw(true);
  // 6500 and 0 on the legacy scale mean "as shot".
  expect_pair(effective_wb(src, wb(WbMode::Custom, 6500, 0, WbScale::Legacy)), 4900, 7);
  EXPECT_FALSE(wb_matrix_for(src, wb(WbMode::Custom, 6500, 0, WbScale::Legacy)).has_value());
  // Another legacy pair: the as-shot white moved by the legacy ratio.
  const auto white = legacy_white(5000, 10, 4900, 7);
  ASSERT_TRUE(white.has_value());
  const TempTint want = color::xy_to_temp_tint(*white);
  expect_pair(effective_wb(src, wb(WbMode::Custom, 5000, 10, WbScale::Legacy)), want.temperature, want.tint);
  // The matrix aims at the legacy white itself, not at the rounded pair.
  expect_matrix(wb_matrix_for(src, wb(WbMode::Custom, 5000, 10, WbScale::Legacy)),
                expected_matrix(*white, color::temp_tint_to_xy(4900, 7)));
  // A raw without a fitted look keeps the legacy numbers.
  expect_pair(effective_wb(absolute_raw(false), wb(WbMode::Custom, 5000, 10, WbScale::Legacy)), 5000, 10);
}

TEST(LegacyWhite, ReferenceIsTheAsShotWhite) {
  for (const auto& [t, n] : {std::pair{4900.0, 7.0}, {3200.0, -20.0}, {9000.0, 40.0}}) {
    const auto got = legacy_white(6500, 0, t, n);
    ASSERT_TRUE(got.has_value());
    const color::Xy want = color::temp_tint_to_xy(t, n);
    EXPECT_NEAR(got->x, want.x, 1e-12);
    EXPECT_NEAR(got->y, want.y, 1e-12);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(legacy_white(nan, 0, 5000, 0).has_value());
  EXPECT_FALSE(legacy_white(6500, nan, 5000, 0).has_value());
  EXPECT_FALSE(legacy_white(6500, 0, inf, 0).has_value());
  EXPECT_FALSE(legacy_white(6500, 0, 5000, -inf).has_value());
}

TEST(NormalizeWb, RewritesOnlyFittedLookLegacyRecords) {
  DevelopSettings s = wb(WbMode::Custom, 6500, 0, WbScale::Legacy);
  normalize_wb(s, absolute_raw(true));
  EXPECT_EQ(s.wb.mode, WbMode::Custom);
  EXPECT_EQ(s.wb.temp, 4900);
  EXPECT_EQ(s.wb.tint, 7);
  EXPECT_EQ(s.wb.scale, WbScale::Kelvin);

  // As shot keeps its numbers; the scale still follows the source.
  DevelopSettings shot = wb(WbMode::AsShot, 6100, 3, WbScale::Legacy);
  normalize_wb(shot, absolute_raw(true));
  EXPECT_EQ(shot.wb.mode, WbMode::AsShot);
  EXPECT_EQ(shot.wb.temp, 6100);
  EXPECT_EQ(shot.wb.scale, WbScale::Kelvin);

  for (const WbSource& src : {relative_raw(), jpeg()}) {
    DevelopSettings k = wb(WbMode::Daylight, 5200, 4, WbScale::Kelvin);
    normalize_wb(k, src);
    EXPECT_EQ(k.wb.mode, WbMode::Daylight);
    EXPECT_EQ(k.wb.temp, 5200);
    EXPECT_EQ(k.wb.tint, 4);
    EXPECT_EQ(k.wb.scale, WbScale::Legacy);
  }
}

TEST(WbMatrixFor, JpegAtAnotherTemperatureKeepsWhiteLuminance) {
  EXPECT_FALSE(wb_matrix_for(jpeg(), wb(WbMode::Custom, 6500, 0, WbScale::Legacy)).has_value());
  const auto m = wb_matrix_for(jpeg(), wb(WbMode::Custom, 5000, 0, WbScale::Legacy));
  expect_matrix(m, expected_matrix(color::temp_tint_to_xy(5000, 0), color::temp_tint_to_xy(6500, 0)));
  const raster::Rgb white = color::apply_float(*m, {1, 1, 1});
  EXPECT_NEAR(color::luminance_2020(white), 1.0f, 1e-6f);
  // Taking the light for a warmer one neutralises it: the picture cools.
  EXPECT_GT(white[2], white[0]);
}

TEST(WbMatrixFor, CameraRebalanceServesRawsWithAbsoluteWhiteBalance) {
  int calls = 0;
  color::Xy asked{};
  WbSource src = absolute_raw(false);
  src.rebalance = [&](color::Xy target) -> std::optional<Mat3> {
    ++calls;
    asked = target;
    return Mat3::diagonal(2.0, 1.0, 0.5);
  };
  const auto m = wb_matrix_for(src, wb(WbMode::Custom, 3000, 0, WbScale::Kelvin));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked, color::temp_tint_to_xy(3000, 0));
  EXPECT_EQ((*m)[0][0], 2.0f);  // used as it is, without scaling
  EXPECT_EQ((*m)[2][2], 0.5f);

  // No answer: the Bradford matrix between the two whites.
  src.rebalance = [](color::Xy) -> std::optional<Mat3> { return std::nullopt; };
  expect_matrix(wb_matrix_for(src, wb(WbMode::Custom, 3000, 0, WbScale::Kelvin)),
                expected_matrix(color::temp_tint_to_xy(3000, 0), color::temp_tint_to_xy(4900, 7)));

  // A relative-white-balance raw never asks the camera.
  WbSource rel = relative_raw();
  rel.rebalance = [&](color::Xy) -> std::optional<Mat3> {
    ++calls;
    return Mat3::identity();
  };
  ASSERT_TRUE(wb_matrix_for(rel, wb(WbMode::Custom, 3000, 0, WbScale::Kelvin)).has_value());
  EXPECT_EQ(calls, 1);
}

TEST(WbGain, ClampsNegativeAndNaNToZero) {
  raster::Image<raster::Rgb> img{raster::PixelList<raster::Rgb>{{1, -1, std::nanf("")}, {0.5f, 2, 0}}, 2, 1};
  wb_gain(img, std::nullopt, 2.0f);
  EXPECT_EQ(img.pixels[0], (raster::Rgb{2, 0, 0}));
  EXPECT_EQ(img.pixels[1], (raster::Rgb{1, 4, 0}));
}

}  // namespace
}  // namespace osprane::pipeline::white_balance
