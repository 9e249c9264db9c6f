#include "develop/sections/crop.h"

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

TEST(CropJson, ReadsAndWritesBack) {
  Crop flip_v;
  flip_v.flip_v = true;
  EXPECT_EQ(read_everywhere<Crop>(R"({"flip_v":true})"), flip_v);
  EXPECT_EQ(text_of_every_target(flip_v),
            R"({"geometry":{"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"angle":0.0},)"
            R"("aspect":null,"flip_h":false,"flip_v":true})");

  const Crop aspect = read_everywhere<Crop>(R"({"aspect":[3,2]})");
  ASSERT_TRUE(aspect.aspect.has_value());
  EXPECT_EQ(*aspect.aspect, (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
  EXPECT_NE(json::to_text(aspect).find(R"("aspect":[3,2])"), std::string::npos);
  EXPECT_FALSE(read_everywhere<Crop>(R"({"aspect":null})").aspect.has_value());

  // Rectangles are kept as read, corners out of order included.
  const std::string_view reversed =
      R"({"geometry":{"rect":{"x0":0.8,"y0":0.1,"x1":0.2,"y1":0.9},"angle":50.5},)"
      R"("aspect":[0,4294967295],"flip_h":true,"flip_v":false})";
  EXPECT_EQ(text_of_every_target(read_everywhere<Crop>(reversed)), reversed);

  Crop two;
  two.geometry.angle = 2.5;
  two.aspect = std::pair<std::uint32_t, std::uint32_t>{300, 200};
  EXPECT_EQ(read_everywhere<Crop>(R"([{"rect":[0,0,1,1],"angle":2.5},[300,200]])"), two);

  // A parsed value keeps the last of a repeated key.
  EXPECT_TRUE(json::from_value<Crop>(json::parse(R"({"flip_h":false,"flip_h":true})").value())->flip_h);
}

TEST(CropJson, Refusals) {
  expect_errors<Crop>({
      {R"({"aspect":[3]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"aspect":[3,2,1]})", "trailing characters", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"aspect":[-3,2]})", "invalid value: integer `-3`, expected u32"},
      {R"({"aspect":[3.0,2]})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"aspect":[1.5,2]})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"aspect":[4294967296,2]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"geometry":{"rect":{"x0":0,"y0":0,"x1":1,"y1":1}}})", "missing field `angle`"},
      {R"({"geometry":{}})", "missing field `rect`"},
      {R"({"geometry":{"rect":{"x0":0,"y0":0,"y1":1},"angle":0}})", "missing field `x1`"},
      {R"({"geometry":{"rect":[0,0,1],"angle":0}})", "invalid length 3, expected struct Rect with 4 elements"},
      {R"({"geometry":[{"x0":0,"y0":0,"x1":1,"y1":1}]})", "invalid length 1, expected struct CropGeometry with 2 elements"},
      {R"({"geometry":null})", "invalid type: null, expected struct CropGeometry"},
      {R"({"flip_h":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"flip_h":false,"flip_h":true})", "duplicate field `flip_h`", kReads},
      {R"([{"rect":[0,0,1,1],"angle":0},null,false,false,true])", "trailing characters",
       "invalid length 5, expected fewer elements in array", "invalid length 5, expected 4 elements in sequence"},
      {R"("crop")", R"(invalid type: string "crop", expected struct Crop)"},
  });
}

TEST(CropEquality, AspectsByPresenceThenValue) {
  Crop a;
  Crop b;
  b.flip_v = true;
  EXPECT_NE(a, b);
  b = a;
  b.aspect = std::pair<std::uint32_t, std::uint32_t>{3, 2};
  EXPECT_NE(a, b);
  a.aspect = std::pair<std::uint32_t, std::uint32_t>{3, 2};
  EXPECT_EQ(a, b);
  a.aspect->second = 3;
  EXPECT_NE(a, b);
  Crop nan;
  nan.geometry.angle = std::numeric_limits<double>::quiet_NaN();
  const Crop copy = nan;
  EXPECT_FALSE(nan == copy);
}

}  // namespace
}  // namespace osprane::develop::settings
