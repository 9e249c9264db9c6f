#include "raw/develop/profile_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "json/value.h"
#include "raw/hsv_table.h"
#include "raw/develop/hsv_table_json.h"
#include "raw/tone_curve.h"

namespace osprane::raw::profile {
namespace {

using Rgb = std::array<float, 3>;

HsvTable neutral(std::size_t h, std::size_t s, std::size_t v, bool srgb = false) {
  HsvTable t;
  t.hue_divisions = h;
  t.sat_divisions = s;
  t.val_divisions = v;
  t.srgb_value = srgb;
  t.data.assign(h * s * std::max<std::size_t>(v, 1), {0.0f, 1.0f, 1.0f});
  return t;
}

// A table whose hue shift, saturation and value scales vary with position.
HsvTable varied(std::size_t h, std::size_t s, std::size_t v) {
  HsvTable t = neutral(h, s, v);
  for (std::size_t i = 0; i < t.data.size(); ++i)
    t.data[i] = {static_cast<float>(i % 7) - 3.0f, 0.8f + 0.05f * static_cast<float>(i % 5),
                 0.9f + 0.03f * static_cast<float>(i % 4)};
  return t;
}

void expect_rgb_near(const Rgb& a, const Rgb& b, float tolerance) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], tolerance) << c;
}

TEST(HsvTableTest, FromTagsChecksSizesAndValues) {
  std::vector<double> values(3 * 90 * 30, 1.0);
  const std::uint64_t dims[] = {90, 30, 1};
  const auto t = HsvTable::from_tags(dims, values, 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->data.size(), 2700u);
  EXPECT_FALSE(t->srgb_value);  // a two-dimensional table has no value axis to encode
  const std::uint64_t one_saturation[] = {90, 1, 1};
  EXPECT_FALSE(HsvTable::from_tags(one_saturation, std::vector<double>(270, 1.0), 0));
  values.push_back(1.0);
  EXPECT_FALSE(HsvTable::from_tags(dims, values, 0));
  values.pop_back();
  for (double bad : {double{INFINITY}, -double{INFINITY}, double{NAN}, 1e300, 2e9}) {
    values[5] = bad;  // a scale
    EXPECT_FALSE(HsvTable::from_tags(dims, values, 0)) << bad;
    values[5] = 1.0;
    values[6] = bad;  // a hue shift
    EXPECT_FALSE(HsvTable::from_tags(dims, values, 0)) << bad;
    values[6] = 1.0;
  }
  const std::uint64_t too_big[] = {4096, 4096, 1};
  EXPECT_FALSE(HsvTable::from_tags(too_big, std::vector<double>(3, 1.0), 0));
  // Negative scales are raised to 0.
  const std::uint64_t small[] = {1, 2, 2};
  const auto raised = HsvTable::from_tags(small, std::vector<double>{5, -1, -2, 0, 1, 1, 0, 1, 1, 0, 1, 1}, 1);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->data[0], (std::array<float, 3>{5.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(raised->srgb_value);
}

TEST(HsvTableTest, NeutralTablesAndDarkColoursLeaveColoursAlone) {
  for (bool srgb : {false, true}) {
    const HsvTable t = neutral(6, 4, 3, srgb);
    for (const Rgb& c : {Rgb{0.2f, 0.5f, 0.9f}, Rgb{0.9f, 0.1f, 0.3f}, Rgb{1.7f, 0.4f, -0.1f}, Rgb{0.5f, 0.5f, 0.5f}})
      expect_rgb_near(t.apply(c), c, 1e-5f);
  }
  const HsvTable t = varied(6, 4, 3);
  EXPECT_EQ(t.apply({0.0f, 0.0f, 0.0f}), (Rgb{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(t.apply({-0.1f, -0.2f, -0.3f}), (Rgb{-0.1f, -0.2f, -0.3f}));
  EXPECT_EQ(t.apply({INFINITY, 0.2f, 0.1f})[0], INFINITY);
}

TEST(HsvTableTest, HueWrapsAroundTheCircle) {
  HsvTable t = neutral(4, 2, 1);
  for (std::size_t j = 0; j < 2; ++j) {
    t.data[j + 2 * 0][0] = 10.0f;  // hue sample 0 at 0 degrees
    t.data[j + 2 * 3][0] = 30.0f;  // hue sample 3 at 270 degrees
  }
  EXPECT_FLOAT_EQ(t.lookup(359.0f, 0.5f, 0.5f)[0], 30.0f + (10.0f - 30.0f) * (89.0f / 90.0f));
  EXPECT_FLOAT_EQ(t.lookup(-1.0f, 0.5f, 0.5f)[0], t.lookup(359.0f, 0.5f, 0.5f)[0]);
  EXPECT_FLOAT_EQ(t.lookup(719.0f, 0.5f, 0.5f)[0], t.lookup(359.0f, 0.5f, 0.5f)[0]);
  EXPECT_FLOAT_EQ(t.lookup(1079.0f, 0.5f, 0.5f)[0], t.lookup(359.0f, 0.5f, 0.5f)[0]);
}

TEST(HsvTableTest, TwoDimensionalTablesIgnoreValueAndShortDataIsNeutral) {
  const HsvTable t = varied(5, 3, 1);
  EXPECT_EQ(t.lookup(100.0f, 0.3f, 0.1f), t.lookup(100.0f, 0.3f, 0.9f));
  HsvTable short_table = varied(5, 3, 2);
  short_table.data.resize(5 * 3);  // the second value plane is missing
  EXPECT_EQ(short_table.lookup(100.0f, 0.3f, 1.0f), (std::array<float, 3>{0.0f, 1.0f, 1.0f}));
}

TEST(HsvTableTest, BrightColoursAreNeverBrightened) {
  HsvTable up = neutral(3, 2, 1);
  for (auto& e : up.data) e[2] = 2.0f;
  const Rgb bright = {1.5f, 0.6f, 0.3f};
  EXPECT_FLOAT_EQ(up.apply(bright)[0], 1.5f);
  HsvTable down = neutral(3, 2, 1);
  for (auto& e : down.data) e[2] = 0.5f;
  expect_rgb_near(down.apply(bright), {0.75f, 0.3f, 0.15f}, 1e-6f);
  // Within 1 the value scale applies and is limited to 1.
  EXPECT_FLOAT_EQ(up.apply({0.4f, 0.2f, 0.1f})[0], 0.8f);
  EXPECT_FLOAT_EQ(up.apply({0.7f, 0.2f, 0.1f})[0], 1.0f);
}

TEST(HsvTableTest, LanesAgreeWithSinglePixels) {
  HsvTable too_large = varied(4, 2, 2);
  too_large.hue_divisions = 4096;
  too_large.sat_divisions = 4096;
  ASSERT_FALSE(too_large.fits_lanes());
  for (const HsvTable& t : {varied(90, 30, 1), varied(36, 8, 6), too_large}) {
    std::array<float, 16> r, g, b;
    for (std::size_t l = 0; l < 16; ++l) {
      r[l] = 0.05f * static_cast<float>(l) - 0.1f;
      g[l] = 0.9f - 0.05f * static_cast<float>(l);
      b[l] = 0.3f + 0.07f * static_cast<float>(l % 5);
    }
    const auto r0 = r, g0 = g, b0 = b;
    t.apply_lanes(r, g, b);
    for (std::size_t l = 0; l < 16; ++l) expect_rgb_near({r[l], g[l], b[l]}, t.apply({r0[l], g0[l], b0[l]}), 1e-6f);
  }
}

TEST(HsvTableTest, BlendsOnlyMatchingTables) {
  const HsvTable a = varied(6, 3, 1);
  HsvTable b = neutral(6, 3, 1);
  EXPECT_EQ(*HsvTable::blend(a, b, 2.0), *HsvTable::blend(a, b, 1.0));
  EXPECT_EQ(HsvTable::blend(a, b, 1.0)->data, a.data);
  EXPECT_EQ(HsvTable::blend(a, b, -1.0)->data, b.data);
  EXPECT_FALSE(HsvTable::blend(a, neutral(6, 4, 1), 0.5));

  ColorData data;
  data.hue_sat_map1 = a;
  data.hue_sat_map2 = neutral(6, 4, 1);
  EXPECT_EQ(hue_sat_for(data, 0.2), a);
  data.hue_sat_map2 = b;
  EXPECT_EQ(hue_sat_for(data, 0.25)->data[1][1], 0.25f * a.data[1][1] + 0.75f * b.data[1][1]);
  data.hue_sat_map1.reset();
  EXPECT_EQ(hue_sat_for(data, 0.9), b);
  data.hue_sat_map2.reset();
  EXPECT_FALSE(hue_sat_for(data, 0.5));
}

TEST(ProfileTablesTest, PreparesTheProPhotoMatrices) {
  ColorData data;
  EXPECT_FALSE(ProfileTables::make(data, 0.5));
  data.look_table = varied(4, 2, 2);
  const auto tables = ProfileTables::make(data, 0.5);
  ASSERT_TRUE(tables);
  EXPECT_FALSE(tables->hue_sat);
  EXPECT_EQ(tables->look, data.look_table);
  for (int r = 0; r < 3; ++r) {
    float white = 0.0f;
    for (int c = 0; c < 3; ++c) {
      white += tables->to_profile[r][c];
      float product = 0.0f;
      for (int k = 0; k < 3; ++k) product += tables->to_profile[r][k] * tables->from_profile[k][c];
      EXPECT_NEAR(product, r == c ? 1.0f : 0.0f, 1e-5f);
    }
    EXPECT_NEAR(white, 1.0f, 1e-4f);  // D65 white goes to the D50 white of ProPhoto
  }
}

TEST(ToneCurveTest, ReadsOnlyWellFormedCurves) {
  EXPECT_TRUE(ToneCurve::from_tag(std::vector<double>{0, 0, 1, 1}));
  EXPECT_FALSE(ToneCurve::from_tag(std::vector<double>{0, 0, 0.5, 0.5, 1}));
  EXPECT_FALSE(ToneCurve::from_tag(std::vector<double>{0, 0, 0.5, 0.4, 0.5, 0.6, 1, 1}));
  EXPECT_FALSE(ToneCurve::from_tag(std::vector<double>{0, 0, 0.5, 1.5, 1, 1}));
  EXPECT_FALSE(ToneCurve::from_tag(std::vector<double>{0, 0}));
  EXPECT_FALSE(ToneCurve::from_tag(std::vector<double>{0, NAN, 1, 1}));
  EXPECT_FALSE(ToneCurve::from_tag(std::vector<double>(2 * 65537, 0.0)));
}

TEST(ToneCurveTest, EvaluatesTheMonotoneCubic) {
  const ToneCurve identity = *ToneCurve::from_tag(std::vector<double>{0, 0, 1, 1});
  for (float x : {0.0f, 0.25f, 0.6f, 1.0f}) EXPECT_FLOAT_EQ(identity.eval(x), x);
  const ToneCurve inner = *ToneCurve::from_tag(std::vector<double>{0.2, 0.1, 0.8, 0.9});
  EXPECT_EQ(inner.eval(0.0f), 0.1f);
  EXPECT_EQ(inner.eval(1.0f), 0.9f);
  const ToneCurve bent = *ToneCurve::from_tag(std::vector<double>{0, 0, 0.5, 0.8, 1, 1});
  EXPECT_FLOAT_EQ(bent.eval(0.5f), 0.8f);
  const float slope = (bent.eval(0.5001f) - bent.eval(0.4999f)) / 0.0002f;
  EXPECT_NEAR(slope, 0.64f, 0.01f);  // harmonic mean of 1.6 and 0.4
  for (float x = 0.0f; x < 1.0f; x += 0.01f) EXPECT_LE(bent.eval(x), bent.eval(x + 0.01f));
}

TEST(ToneCurveTest, PointsCloserThanSinglePrecisionResolvesStillGiveNumbers) {
  // x 0 and 4.3e-43 (a subnormal float): the secant overflows to infinity
  // in single precision. Found by fuzzing.
  const ToneCurve close = *ToneCurve::from_tag(std::vector<double>{2.2e-52, 9.96e-43, 4.3e-43, 0.00032372544884472514});
  for (float x : {-1.0f, 0.0f, 1e-43f, 3e-43f, 0.3f, 1.0f, 2.0f}) {
    const float y = close.eval(x);
    EXPECT_TRUE(y >= 0.0f && y <= 0.00032372545f) << x << " gives " << y;
  }
  EXPECT_EQ(close.eval(1.0f), static_cast<float>(0.00032372544884472514));
}

TEST(HsvTableJsonTest, ReadsObjectsAndArraysAndRefusesUnusableTables) {
  const auto table = json::from_text<HsvTable>(
      R"({"hue_divisions":2,"sat_divisions":2,"val_divisions":1,"srgb_value":false,"data":[[1,1,1],[2,0.5,1]],"x":0})");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->hue_divisions, 2u);
  EXPECT_EQ(table->data.size(), 2u);  // shorter than the divisions: the rest reads as neutral
  EXPECT_EQ(json::from_text<HsvTable>(R"([2,2,1,false,[[1,1,1]]])")->data.size(), 1u);
  const auto absent = json::from_text<std::optional<HsvTable>>("null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  const char* refused[] = {
      // No hue or saturation division: a lookup would divide by zero.
      R"({"hue_divisions":0,"sat_divisions":2,"val_divisions":1,"srgb_value":false,"data":[]})",
      R"({"hue_divisions":4,"sat_divisions":0,"val_divisions":1,"srgb_value":false,"data":[]})",
      R"({"hue_divisions":4096,"sat_divisions":4096,"val_divisions":1,"srgb_value":false,"data":[]})",
      R"({"hue_divisions":2,"sat_divisions":2,"val_divisions":1,"srgb_value":false,"data":[[1e39,1,1]]})",
      R"({"hue_divisions":2,"sat_divisions":2,"val_divisions":1,"srgb_value":false,"data":[[1,2e9,1]]})",
      R"({"hue_divisions":2,"sat_divisions":2,"val_divisions":1,"srgb_value":false})",
      R"({"hue_divisions":-2,"sat_divisions":2,"val_divisions":1,"srgb_value":false,"data":[]})",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(json::from_text<HsvTable>(text)) << text;
    const auto value = json::from_text<json::Value>(text);
    if (value) {
      EXPECT_FALSE(json::from_value<HsvTable>(*value)) << text;
    }
  }
  EXPECT_FALSE(json::from_text<HsvTable>(
      R"({"hue_divisions":2,"hue_divisions":2,"sat_divisions":2,"val_divisions":1,"srgb_value":false,"data":[]})"));
}

}  // namespace
}  // namespace osprane::raw::profile
