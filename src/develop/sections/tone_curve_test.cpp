#include "develop/sections/tone_curve.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "develop/sections/testing/record_checks.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using geom::Point;

TEST(ToneCurveIdentity, DiagonalPointsWithinTheBound) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<Point> points;
    bool identity;
  };
  const Case cases[] = {
      {{}, true},
      {{{0, 0}, {1, 1}}, true},
      {{{0.3, 0.3}}, true},
      {{{0.5, 0.5000000005}}, true},
      {{{0.5, 0.500000002}}, false},
      {{{0, 0.000000001}}, false},  // exactly 1e-9 is not below the bound
      {{{2, 2}, {-1, -1}}, true},   // order and range are not looked at
      {{{0, 0}, {0.5, 0.6}, {1, 1}}, false},
      {{{kNan, kNan}}, false},
      {{{0.5, kNan}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToneCurve::point_curve_is_identity(c.points), c.identity)
        << (c.points.empty() ? -1.0 : c.points[0].y);
  }
}

TEST(ToneCurveEquality, ListOrderAndNaNMatter) {
  ToneCurve a;
  a.red = {{0, 0}, {1, 1}};
  ToneCurve b;
  b.red = {{1, 1}, {0, 0}};
  EXPECT_NE(a, b);
  ToneCurve c = a;
  c.red[0].x = -0.0;
  EXPECT_EQ(a, c);
  ToneCurve nan;
  nan.darks = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan == nan);
}

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;

TEST(ToneCurveJson, ReadsBothFormsAndPointsInEitherForm) {
  ToneCurve seven;
  seven.highlights = 1;
  seven.lights = 2;
  seven.darks = 3;
  seven.shadows = 4;
  seven.split_shadows = 70;
  seven.split_mid = 50;
  seven.split_highlights = 30;
  EXPECT_EQ(read_everywhere<ToneCurve>("[1,2,3,4,70,50,30]"), seven);
  EXPECT_EQ(read_everywhere<ToneCurve>(R"({"splitMid":20})"), ToneCurve{});

  const ToneCurve two = read_everywhere<ToneCurve>(R"({"master":[[0,0],[1,1]],"red":[{"y":0.5,"x":0.25,"z":1}]})");
  EXPECT_EQ(two.master, (std::vector<geom::Point>{{0, 0}, {1, 1}}));
  EXPECT_EQ(two.red, (std::vector<geom::Point>{{0.25, 0.5}}));
  // The array form of a point is written back as an object.
  const std::string text = testing::text_of_every_target(two);
  EXPECT_NE(text.find(R"("master":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}],"red":[{"x":0.25,"y":0.5}],)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(read_everywhere<ToneCurve>(R"({"master":[]})").master.empty());
}

TEST(ToneCurveJson, Refusals) {
  expect_errors<ToneCurve>({
      {"false", "invalid type: boolean `false`, expected struct ToneCurve"},
      {R"({"lights":1,"lights":1})", "duplicate field `lights`", kReads},
      {R"({"master":null})", "invalid type: null, expected a sequence"},
      {R"({"master":{}})", "invalid type: map, expected a sequence"},
      {R"({"master":[[0]]})", "invalid length 1, expected struct Point with 2 elements"},
      {R"({"master":[[0,1,2]]})", "trailing characters", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"blue":[{"x":1}]})", "missing field `y`"},
      {R"({"green":[{"x":1,"y":null}]})", "invalid type: null, expected f64"},
      {R"({"split_mid":"50"})", R"(invalid type: string "50", expected f64)"},
      {R"({"refine_saturation":null})", "invalid type: null, expected f64"},
      {"[0,0,0,0,25,50,75,[],[],[],[],100,0]", "trailing characters",
       "invalid length 13, expected fewer elements in array", "invalid length 13, expected 12 elements in sequence"},
  });
}

}  // namespace
}  // namespace osprane::develop::settings
