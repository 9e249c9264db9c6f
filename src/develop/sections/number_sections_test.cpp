// Edge cases of the sections made of numbers and switches: light,
// vibrance and saturation, black-and-white mix, calibration, detail,
// effects, HDR, optics, grain and lens blur.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "develop/sections/bw_mix.h"
#include "develop/sections/calibration.h"
#include "develop/sections/color_adj.h"
#include "develop/sections/detail.h"
#include "develop/sections/effects.h"
#include "develop/sections/grain.h"
#include "develop/sections/hdr.h"
#include "develop/sections/testing/record_checks.h"
#include "develop/sections/lens_blur.h"
#include "develop/sections/light.h"
#include "develop/sections/optics.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;
using testing::text_of_every_target;

template <class T>
void expect_reads(std::initializer_list<std::pair<std::string_view, T>> cases) {
  for (const auto& [document, want] : cases) {
    EXPECT_EQ(read_everywhere<T>(document), want) << document;
  }
}

TEST(LightJson, ReadsNeverClampsAndSkipsOtherKeys) {
  expect_reads<Light>({
      {R"({"Exposure":1,"extra":{"a":[1,2,{"b":null}]}})", Light{}},
      {R"({"exposure":1})", Light{1.0}},
      {R"({"exposure":9,"blacks":-250.5})", Light{9.0, 0, 0, 0, 0, -250.5}},
      {R"([0.5,20])", Light{0.5, 20.0}},
      {R"([1,2,3,4,5,6])", Light{1, 2, 3, 4, 5, 6}},
  });
  EXPECT_EQ(json::print(json::to_value(Light{1, 2, 3, 4, 5, 6})),
            R"({"blacks":6.0,"contrast":2.0,"exposure":1.0,"highlights":3.0,"shadows":4.0,"whites":5.0})");
  EXPECT_EQ((Light{-0.0}), Light{});
}

TEST(LightJson, Refusals) {
  expect_errors<Light>({
      {"true", "invalid type: boolean `true`, expected struct Light"},
      {R"({"exposure":null})", "invalid type: null, expected f64"},
      {R"({"exposure":"1"})", R"(invalid type: string "1", expected f64)"},
      {R"({"exposure":[1]})", "invalid type: sequence, expected f64"},
      {R"({"contrast":1,"contrast":1})", "duplicate field `contrast`", kReads},
      {R"([1,2,3,4,5,6,7])", "trailing characters", "invalid length 7, expected fewer elements in array",
       "invalid length 7, expected 6 elements in sequence"},
  });
}

TEST(NumberForm, FixedDigitsOnTheTextTargets) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {0.1, "0.1"},     {1.0, "1.0"},          {-0.0, "-0.0"},      {1e21, "1e+21"},
      {0.000123, "0.000123"}, {1e-7, "1e-7"},  {1.5e-7, "1.5e-7"},  {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},  {0.00001, "0.00001"},  {0.000001, "1e-6"},  {6500.0, "6500.0"},
      {-2.5, "-2.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of_every_target(ColorAdj{c.value, 0.0}),
              R"({"vibrance":)" + std::string(c.text) + R"(,"saturation":0.0})");
    EXPECT_EQ(read_everywhere<ColorAdj>(R"({"vibrance":)" + std::string(c.text) + "}").vibrance, c.value);
  }
  // The plain form writes a non-finite number as null (the hash input).
  EXPECT_EQ(json::to_text(ColorAdj{std::numeric_limits<double>::quiet_NaN(), 0.0}),
            R"({"vibrance":null,"saturation":0.0})");
}

TEST(ColorAdjJson, EdgeCases) {
  expect_reads<ColorAdj>({
      {R"({"saturation":20,"gain":3})", ColorAdj{0.0, 20.0}},
      {"[7]", ColorAdj{7.0, 0.0}},
      {"[1,2]", ColorAdj{1.0, 2.0}},
  });
  EXPECT_EQ(json::to_text(ColorAdj{150.0, 0.0}), R"({"vibrance":150.0,"saturation":0.0})");
  expect_errors<ColorAdj>({
      {R"({"vibrance":10,"vibrance":12})", "duplicate field `vibrance`", kReads},
      {R"({"vibrance":null})", "invalid type: null, expected f64"},
      {"[1,2,3]", "trailing characters", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
  });
}

TEST(BwMixJson, EdgeCases) {
  BwMix blue;
  blue.blue = -25.0;
  BwMix red;
  red.red = 10.0;
  BwMix two;
  two.red = 10.0;
  two.orange = 20.0;
  BwMix big;
  big.red = 250.0;
  expect_reads<BwMix>({
      {R"({"blue":-25})", blue},
      {R"({"red":10,"Red":5,"amount":3})", red},
      {"[10,20]", two},
      {R"({"red":250})", big},
  });
  expect_errors<BwMix>({
      {R"({"red":1,"red":1})", "duplicate field `red`", kReads},
      {R"({"red":null})", "invalid type: null, expected f64"},
      {R"({"red":"10"})", R"(invalid type: string "10", expected f64)"},
      {"[1,2,3,4,5,6,7,8,9]", "trailing characters", "invalid length 9, expected fewer elements in array",
       "invalid length 9, expected 8 elements in sequence"},
  });
}

TEST(CalibrationJson, EdgeCases) {
  Calibration red_hue;
  red_hue.red_hue = 15.0;
  Calibration three;
  three.shadows_tint = 5.0;
  three.red_hue = 10.0;
  three.red_sat = 20.0;
  Calibration blue;
  blue.blue_sat = -150.0;
  expect_reads<Calibration>({
      {R"({"red_hue":15})", red_hue},
      {R"({"redHue":15,"shadowsTint":2})", Calibration{}},
      {"[5,10,20]", three},
      {R"({"blue_sat":-150})", blue},
  });
  expect_errors<Calibration>({
      {R"({"green_sat":1,"green_sat":2})", "duplicate field `green_sat`", kReads},
      {R"({"shadows_tint":null})", "invalid type: null, expected f64"},
      {R"({"shadows_tint":"5"})", R"(invalid type: string "5", expected f64)"},
      {"[1,2,3,4,5,6,7,8]", "trailing characters", "invalid length 8, expected fewer elements in array",
       "invalid length 8, expected 7 elements in sequence"},
  });
}

TEST(DetailJson, EdgeCases) {
  Detail sharpen;
  sharpen.sharpen_amount = 40.0;
  Detail all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Detail large;
  large.nr_detail = 1e16;
  large.nr_color = 0.00001;
  expect_reads<Detail>({
      {R"({"sharpen_amount":40})", sharpen},
      {R"({"sharpen_amount":40.0})", sharpen},
      {R"({"SHARPEN_AMOUNT":5,"sharpenAmount":5,"detail.sharpenAmount":5})", Detail{}},
      {"[40]", sharpen},
      {"[1,2,3,4,5,6,7,8,9,10]", all},
  });
  EXPECT_EQ(text_of_every_target(large),
            R"({"sharpen_amount":0.0,"sharpen_radius":1.0,"sharpen_detail":25.0,"sharpen_masking":0.0,)"
            R"("nr_luminance":0.0,"nr_detail":1e+16,"nr_contrast":0.0,"nr_color":0.00001,)"
            R"("nr_color_detail":50.0,"nr_color_smoothness":50.0})");
  EXPECT_EQ(read_everywhere<Detail>(json::to_text(large)), large);
  Detail raw = Detail{};
  raw.sharpen_amount = 40.0;
  raw.nr_color = 25.0;
  EXPECT_NE(raw, Detail{});
  expect_errors<Detail>({
      {R"({"sharpen_amount":"40"})", R"(invalid type: string "40", expected f64)"},
      {R"({"nr_color":null})", "invalid type: null, expected f64"},
      {R"({"nr_detail":1,"nr_detail":2})", "duplicate field `nr_detail`", kReads},
      {"[1,2,3,4,5,6,7,8,9,10,11]", "trailing characters", "invalid length 11, expected fewer elements in array",
       "invalid length 11, expected 10 elements in sequence"},
  });
}

TEST(EffectsJson, EdgeCases) {
  expect_reads<Effects>({
      {R"({"clarity":25})", Effects{0.0, 25.0, 0.0}},
      {"[10]", Effects{10.0, 0.0, 0.0}},
      {R"({"dehaze":30})", Effects{0.0, 0.0, 30.0}},
      {R"({"dehaze":30.0})", Effects{0.0, 0.0, 30.0}},
      {R"({"texture":250})", Effects{250.0, 0.0, 0.0}},
      {R"({"Texture":5})", Effects{}},
  });
  EXPECT_EQ(json::to_text(Effects{0.0, 25.0, 0.0}), R"({"texture":0.0,"clarity":25.0,"dehaze":0.0})");
  expect_errors<Effects>({
      {"[1,2,3,4]", "trailing characters", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"dehaze":null})", "invalid type: null, expected f64"},
      {R"({"dehaze":"30"})", R"(invalid type: string "30", expected f64)"},
      {R"({"clarity":1,"clarity":1})", "duplicate field `clarity`", kReads},
  });
}

TEST(HdrJson, EdgeCases) {
  Hdr on;
  on.enabled = true;
  Hdr headroom;
  headroom.max_ev = 7.0;
  Hdr two;
  two.max_ev = 2.0;
  expect_reads<Hdr>({
      {R"({"enabled":true})", on},
      {"[true]", on},
      {R"({"max_ev":7})", headroom},
      {R"({"max_ev":2})", two},
      {R"({"Max_Ev":5})", Hdr{}},
      {"[false,3,0,0,0,0,0,0]", Hdr{}},
  });
  EXPECT_EQ(read_everywhere<Hdr>(R"({"enabled":true})").peak(), 8.0f);
  EXPECT_EQ(json::to_text(headroom),
            R"({"enabled":false,"max_ev":7.0,"sdr_brightness":0.0,"sdr_contrast":0.0,)"
            R"("sdr_highlights":0.0,"sdr_shadows":0.0,"sdr_whites":0.0,"sdr_clarity":0.0})");
  expect_errors<Hdr>({
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"max_ev":null})", "invalid type: null, expected f64"},
      {"[false,3,0,0,0,0,0,0,0]", "trailing characters", "invalid length 9, expected fewer elements in array",
       "invalid length 9, expected 8 elements in sequence"},
  });
}

TEST(OpticsJson, EdgeCases) {
  Optics lens;
  lens.lens_profile = true;
  Optics big;
  big.defringe_purple_amount = 50.0;
  big.distortion = -300.0;
  Optics switches;
  switches.remove_ca = true;
  Optics five;
  five.distortion = 5.0;
  expect_reads<Optics>({
      {R"({"lens_profile":true})", lens},
      {R"({"profileDistortion":50,"caRed":3})", Optics{}},
      {R"({"defringe_purple_amount":50,"distortion":-300})", big},
      {"[true,false]", switches},
      {R"({"distortion":5})", five},
  });
  expect_errors<Optics>({
      {R"({"remove_ca":1})", "invalid type: integer `1`, expected a boolean"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]", "invalid type: integer `1`, expected a boolean"},
      {"[true,true,3,4,5,6,7,8,9,10,11,12,13,14,15,16]", "trailing characters",
       "invalid length 16, expected fewer elements in array", "invalid length 16, expected 15 elements in sequence"},
      {R"({"ca_red":1,"ca_red":1})", "duplicate field `ca_red`", kReads},
  });
}

TEST(OpticsDebugText, NamesEveryFieldAndTellsSignedZerosApart) {
  EXPECT_EQ(Optics{}.fmt(),
            "Optics { remove_ca: false, lens_profile: false, profile_distortion: 100.0, "
            "profile_vignetting: 100.0, defringe_purple_amount: 0.0, defringe_purple_hue_lo: 30.0, "
            "defringe_purple_hue_hi: 70.0, defringe_green_amount: 0.0, defringe_green_hue_lo: 40.0, "
            "defringe_green_hue_hi: 60.0, distortion: 0.0, vignetting: 0.0, vignetting_midpoint: 50.0, "
            "ca_red: 0.0, ca_blue: 0.0 }");
  Optics negative_zero;
  negative_zero.ca_blue = -0.0;
  EXPECT_EQ(negative_zero, Optics{});
  EXPECT_NE(negative_zero.fmt(), Optics{}.fmt());
  Optics nan;
  nan.vignetting = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan == nan);
  // Neighbouring doubles and extreme magnitudes stay apart.
  Optics a;
  a.distortion = 0.1;
  Optics b;
  b.distortion = std::nextafter(0.1, 1.0);
  EXPECT_NE(a.fmt(), b.fmt());
  a.distortion = 1e300;
  b.distortion = std::nextafter(1e300, 0.0);
  EXPECT_NE(a.fmt(), b.fmt());
}

TEST(GrainJson, EdgeCases) {
  expect_reads<Grain>({
      {R"({"amount":12})", Grain{12.0, 25.0, 50.0, 0}},
      {"[12,40]", Grain{12.0, 40.0, 50.0, 0}},
      {R"({"seed":4294967295})", Grain{0.0, 25.0, 50.0, 4294967295u}},
      {R"({"amount":30})", Grain{30.0, 25.0, 50.0, 0}},
      {R"({"Amount":30})", Grain{}},
      {R"({"amount":5,"other":{"nested":[1]}})", Grain{5.0, 25.0, 50.0, 0}},
  });
  EXPECT_NE((Grain{0.0, 25.0, 50.0, 1}), Grain{});
  EXPECT_NE(json::to_text(Grain{0.0, 25.0, 50.0, 1}), json::to_text(Grain{}));
  expect_errors<Grain>({
      {R"({"seed":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"seed":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"seed":7.5})", "invalid type: floating point `7.5`, expected u32"},
      {R"({"seed":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"seed":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {"[1,2,3,4,5]", "trailing characters", "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"amount":1,"amount":1})", "duplicate field `amount`", kReads},
      {R"("grain")", R"(invalid type: string "grain", expected struct Grain)"},
      {"3", "invalid type: integer `3`, expected struct Grain"},
  });
}

TEST(LensBlurJson, EdgeCases) {
  expect_reads<LensBlur>({
      {R"({"enabled":true})", LensBlur{true, 0.0, 0.0, 0.0}},
      {"[true,50]", LensBlur{true, 50.0, 0.0, 0.0}},
      {R"({"focal_range":3})", LensBlur{false, 0.0, 0.0, 3.0}},
      {R"({"focalRange":3,"focal-range":3})", LensBlur{}},
  });
  EXPECT_NE((LensBlur{false, 1.0, 0.0, 0.0}), LensBlur{});
  expect_errors<LensBlur>({
      {"[true,1,2,3,4]", "trailing characters", "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected 4 elements in sequence"},
      {"[1,50]", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"enabled":true,"enabled":true})", "duplicate field `enabled`", kReads},
      {"null", "invalid type: null, expected struct LensBlur"},
  });
}

}  // namespace
}  // namespace osprane::develop::settings
