#include "develop/local/red_eye.h"

#include <string>

#include <gtest/gtest.h>

#include "develop/local/testing/json_paths.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_refusals;
using testing::read_agreeing;
using testing::write_all_targets;

TEST(RedEye, ReadsAndWritesInTableOrder) {
  const RedEye eye{{0.4, 0.3}, 0.02, 0.015, 50, 70, true, geom::Point{0.3, -0.3}};
  const std::string text = write_all_targets(eye);
  EXPECT_EQ(text, R"({"center":{"x":0.4,"y":0.3},"rx":0.02,"ry":0.015,"pupil_size":50.0,"darken":70.0,)"
                  R"("pet":true,"catchlight":{"x":0.3,"y":-0.3}})");
  EXPECT_EQ(read_agreeing<RedEye>(
                R"({"catchlight":[0.3,-0.3],"pet":true,"darken":70,"pupil_size":50,"ry":0.015,"rx":0.02,"center":[0.4,0.3]})"),
            eye);
  RedEye no_light = eye;
  no_light.catchlight.reset();
  EXPECT_TRUE(write_all_targets(no_light).ends_with(R"("pet":true,"catchlight":null})"));
  for (std::string_view doc :
       {R"({"center":[0.4,0.3],"rx":0.02,"ry":0.015,"pupil_size":50,"darken":70,"pet":true})",
        R"({"center":[0.4,0.3],"rx":0.02,"ry":0.015,"pupil_size":50,"darken":70,"pet":true,"catchlight":null})",
        R"([[0.4,0.3],0.02,0.015,50,70,true])", R"([[0.4,0.3],0.02,0.015,50,70,true,null])"}) {
    EXPECT_EQ(read_agreeing<RedEye>(doc), no_light) << doc;
  }
  EXPECT_EQ(read_agreeing<RedEye>(R"([[0.4,0.3],0.02,0.015,50,70,true,{"x":0.3,"y":-0.3}])"), eye);
  const RedEye wild = read_agreeing<RedEye>(R"([[0,0],0,0,-5,250,false,[1,1]])");
  EXPECT_EQ(wild.pupil_size, -5);
  EXPECT_EQ(wild.darken, 250);
  EXPECT_TRUE(wild.catchlight.has_value());
}

TEST(RedEye, Refusals) {
  expect_refusals<RedEye>({
      {R"({"center":[0,0],"rx":1,"ry":1,"pupil_size":50,"darken":50})", "missing field `pet`"},
      {R"({"center":[0,0],"pupil_size":50,"darken":50,"pet":false})", "missing field `rx`"},
      {"{}", "missing field `center`"},
      {R"({"center":[0,0],"rx":1,"ry":1,"pupil_size":50,"darken":50,"pet":0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"center":[0,0],"rx":"1","ry":1,"pupil_size":50,"darken":50,"pet":false})",
       "invalid type: string \"1\", expected f64"},
      {R"({"center":null,"rx":1,"ry":1,"pupil_size":50,"darken":50,"pet":false})",
       "invalid type: null, expected struct Point"},
      {R"({"center":[0,0],"rx":1,"ry":1,"pupil_size":50,"darken":50,"pet":false,"catchlight":1})",
       "invalid type: integer `1`, expected struct Point"},
      {R"({"center":[0,0],"rx":1,"rx":1})", "duplicate field `rx`", "missing field `ry`"},
      {"[[0,0],1,1,50,50]", "invalid length 5, expected struct RedEye with 7 elements"},
      {"[]", "invalid length 0, expected struct RedEye with 7 elements"},
      {"[[0,0],1,1,50,50,false,null,1]", "trailing characters", "invalid length 8, expected fewer elements in array",
       "invalid length 8, expected 7 elements in sequence"},
      {"true", "invalid type: boolean `true`, expected struct RedEye"},
  });
}

TEST(RedEye, Equality) {
  RedEye a{{0.5, 0.5}, 0.1, 0.1, 50, 50, true, std::nullopt};
  RedEye b = a;
  EXPECT_EQ(a, b);
  b.catchlight = geom::Point{0, 0};
  EXPECT_NE(a, b);
  a.catchlight = geom::Point{-0.0, 0};
  EXPECT_EQ(a, b);
  std::vector<RedEye> l1 = {a, b}, l2 = {a};
  EXPECT_NE(l1, l2);
}

}  // namespace
}  // namespace osprane::develop::settings
