#include "develop/sections/geometry.h"

#include <gtest/gtest.h>

#include <limits>

#include "develop/sections/testing/record_checks.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;
using testing::text_of_every_target;

constexpr std::string_view kUprightNames = "one of `off`, `auto`, `guided`, `level`, `vertical`, `full`";

TEST(GeometryJson, ReadsAndWritesBack) {
  EXPECT_EQ(read_everywhere<Geometry>(R"({"scale":0})").scale, 0.0);
  EXPECT_EQ(read_everywhere<Geometry>(R"({"rotate":5})").rotate, 5.0);
  EXPECT_EQ(read_everywhere<Geometry>(R"({"upright":{"level":null}})").upright, Upright::Level);
  EXPECT_EQ(read_everywhere<Geometry>(R"(["auto"])").upright, Upright::Auto);
  const Geometry guided = read_everywhere<Geometry>(R"(["guided",[]])");
  EXPECT_EQ(guided.upright, Upright::Guided);
  EXPECT_TRUE(guided.guides.empty());
  EXPECT_EQ(guided.scale, 100.0);

  const Geometry nine = read_everywhere<Geometry>(R"({"upright_transform":[1,0,0,0,1,0,0,0,1],"upright":"full"})");
  ASSERT_TRUE(nine.upright_transform.has_value());
  EXPECT_EQ(*nine.upright_transform, geom::Homography::identity());
  Geometry full_without_transform;
  full_without_transform.upright = Upright::Full;
  EXPECT_NE(nine, full_without_transform);  // a stored identity is not none

  const std::string_view one_guide =
      R"({"upright":"guided","guides":[[{"x":0.25,"y":0.1},{"x":0.25,"y":0.9}]],"upright_transform":null,)"
      R"("vertical":0.0,"horizontal":0.0,"rotate":0.0,"aspect":0.0,"scale":100.0,"offset_x":0.0,"offset_y":0.0,)"
      R"("constrain_crop":true})";
  const Geometry g = read_everywhere<Geometry>(one_guide);
  ASSERT_EQ(g.guides.size(), 1u);
  EXPECT_EQ(text_of_every_target(g), one_guide);

  // Any number of guides; points in array form are written as objects.
  const Geometry five = read_everywhere<Geometry>(
      R"({"guides":[[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]]]})");
  EXPECT_EQ(five.guides.size(), 5u);
  EXPECT_EQ(read_everywhere<Geometry>(json::to_text(five)), five);
}

TEST(GeometryJson, Refusals) {
  const std::string auto_caps = "unknown variant `Auto`, expected " + std::string(kUprightNames);
  expect_errors<Geometry>({
      {R"({"upright":"Auto"})", auto_caps},
      {R"({"upright":{"level":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"upright":null})", "expected value", "invalid type: null, expected string or map"},
      {R"({"upright":{"level":null,"full":null}})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"({"upright_transform":[1,2,3,4,5,6,7,8]})", "invalid length 8, expected an array of length 9"},
      {R"({"upright_transform":[1,2,3,4,5,6,7,8,"9"]})", R"(invalid type: string "9", expected f64)"},
      {R"({"guides":[[{"x":0,"y":0}]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"guides":null})", "invalid type: null, expected a sequence"},
      {R"({"guides":[[{"x":0},{"x":0,"y":0}]]})", "missing field `y`"},
      {R"({"constrain_crop":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"scale":1,"scale":1})", "duplicate field `scale`", kReads},
      {R"(["off",[],null,0,0,0,0,100,0,0,false,1])", "trailing characters",
       "invalid length 12, expected fewer elements in array", "invalid length 12, expected 11 elements in sequence"},
      {"0", "invalid type: integer `0`, expected struct Geometry"},
  });
}

TEST(GeometryEquality, GuideOrderTransformsAndNaN) {
  Geometry a;
  a.guides = {{{0, 0}, {1, 1}}, {{0.5, 0}, {0.5, 1}}};
  Geometry b = a;
  std::swap(b.guides[0], b.guides[1]);
  EXPECT_NE(a, b);
  Geometry nan;
  nan.offset_y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan == nan);
  Geometry with_transform;
  with_transform.upright_transform = geom::Homography::identity();
  EXPECT_NE(with_transform, Geometry{});
}

}  // namespace
}  // namespace osprane::develop::settings
