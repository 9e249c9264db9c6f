#include "develop/sections/color_grading.h"

#include <limits>

#include <gtest/gtest.h>

#include "develop/sections/testing/record_checks.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

TEST(ColorGradingIsNeutral, LooksAtSaturationAndLuminanceOnly) {
  ColorGrading hues_only;
  for (Wheel* w : {&hues_only.shadows, &hues_only.midtones, &hues_only.highlights, &hues_only.global}) {
    w->hue = 120.0;
  }
  hues_only.blending = 80.0;
  hues_only.balance = -30.0;
  EXPECT_TRUE(hues_only.is_neutral());

  ColorGrading negative_zero = hues_only;
  negative_zero.global.lum = -0.0;
  EXPECT_TRUE(negative_zero.is_neutral());

  ColorGrading saturated = hues_only;
  saturated.midtones.sat = 1.0;
  EXPECT_FALSE(saturated.is_neutral());

  ColorGrading nan = hues_only;
  nan.midtones.sat = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan.is_neutral());
  EXPECT_FALSE(nan == nan);
}

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;

TEST(ColorGradingJson, ReadsWheelsInEitherForm) {
  ColorGrading blending;
  blending.blending = 80;
  EXPECT_EQ(read_everywhere<ColorGrading>(R"({"blending":80,"Shadows":{"hue":1}})"), blending);
  ColorGrading hue;
  hue.shadows.hue = 200;
  EXPECT_EQ(read_everywhere<ColorGrading>(R"({"shadows":{"hue":200,"saturation":5}})"), hue);
  ColorGrading five;
  five.blending = 75;
  five.global = {10, 20, 0};
  EXPECT_EQ(read_everywhere<ColorGrading>(R"([{},[],{},[10,20],75])"), five);
  ColorGrading wide;
  wide.midtones = {400, 150, -300};
  wide.balance = -20;
  EXPECT_EQ(read_everywhere<ColorGrading>(json::to_text(wide)), wide);
  EXPECT_EQ(read_everywhere<ColorGrading>(R"({"balance":-20,"midtones":[400,150,-300]})"), wide);
}

TEST(ColorGradingJson, Refusals) {
  expect_errors<ColorGrading>({
      {"[{},{},{},{},50,0,1]", "trailing characters", "invalid length 7, expected fewer elements in array",
       "invalid length 7, expected 6 elements in sequence"},
      {R"({"global":[1,2,3,4]})", "trailing characters", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"global":null})", "invalid type: null, expected struct Wheel"},
      {R"({"global":{"sat":null}})", "invalid type: null, expected f64"},
      {R"({"blending":1,"blending":1})", "duplicate field `blending`", kReads},
      {"null", "invalid type: null, expected struct ColorGrading"},
  });
}

}  // namespace
}  // namespace osprane::develop::settings
