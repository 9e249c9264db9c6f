#include "develop/sections/mixer.h"

#include <limits>

#include <gtest/gtest.h>

#include "develop/sections/testing/record_checks.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

TEST(MixerIsNeutral, OnlyExactZerosAreNeutral) {
  EXPECT_TRUE(Mixer{}.is_neutral());

  Mixer tiny;
  tiny.orange.sat = 0.0001;
  EXPECT_FALSE(tiny.is_neutral());

  Mixer subnormal;
  subnormal.magenta.lum = std::numeric_limits<double>::denorm_min();
  EXPECT_FALSE(subnormal.is_neutral());

  Mixer negative_zeros;
  for (Hsl* band : {&negative_zeros.red, &negative_zeros.orange, &negative_zeros.yellow,
                    &negative_zeros.green, &negative_zeros.aqua, &negative_zeros.blue,
                    &negative_zeros.purple, &negative_zeros.magenta}) {
    *band = Hsl{-0.0, -0.0, -0.0};
  }
  EXPECT_TRUE(negative_zeros.is_neutral());
  EXPECT_EQ(negative_zeros, Mixer{});

  Mixer nan;
  nan.blue.hue = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan.is_neutral());
  EXPECT_FALSE(nan == nan);
}

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;

TEST(MixerJson, ReadsBandsInEitherForm) {
  const Mixer other = read_everywhere<Mixer>(R"({"cyan":{"hue":5},"Red":{"hue":5},"red":{"saturation":5}})");
  EXPECT_EQ(other, Mixer{});
  EXPECT_TRUE(other.is_neutral());

  Mixer three;
  three.red = {1, 0, 0};
  three.orange = {0, 2, 0};
  three.yellow = {3, 4, 0};
  EXPECT_EQ(read_everywhere<Mixer>(R"([{"hue":1},{"sat":2},[3,4]])"), three);
  EXPECT_EQ(json::print(json::to_value(three)).substr(0, 42), R"({"aqua":{"hue":0.0,"lum":0.0,"sat":0.0},"b)");
}

TEST(MixerJson, Refusals) {
  expect_errors<Mixer>({
      {"1", "invalid type: integer `1`, expected struct Mixer"},
      {R"({"red":[1,2,3,4]})", "trailing characters", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"red":7})", "invalid type: integer `7`, expected struct Hsl"},
      {R"({"red":null})", "invalid type: null, expected struct Hsl"},
      {"[[],[],[],[],[],[],[],[],[]]", "trailing characters", "invalid length 9, expected fewer elements in array",
       "invalid length 9, expected 8 elements in sequence"},
      {R"({"red":{"hue":1,"hue":1}})", "duplicate field `hue`", kReads},
      {R"({"red":{},"red":{}})", "duplicate field `red`", kReads},
      {R"({"blue":{"lum":"5"}})", R"(invalid type: string "5", expected f64)"},
  });
}

}  // namespace
}  // namespace osprane::develop::settings
