#include "develop/local/mask.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/local/testing/json_paths.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_refusals;
using testing::read_agreeing;
using testing::write_all_targets;

constexpr std::string_view kNeutralAdjust =
    R"({"temp":0.0,"tint":0.0,"exposure":0.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,)"
    R"("blacks":0.0,"texture":0.0,"clarity":0.0,"dehaze":0.0,"hue":0.0,"saturation":0.0,"sharpness":0.0,)"
    R"("noise":0.0,"moire":0.0,"defringe":0.0,"color_hue":0.0,"color_sat":0.0,"amount":100.0})";

std::string default_mask_text() {
  return R"({"id":0,"name":"Mask 1","visible":true,"invert":false,"components":[],"adjust":)" +
         std::string(kNeutralAdjust) + "}";
}

TEST(LocalAdjustments, NeutralRecord) {
  EXPECT_EQ(write_all_targets(LocalAdjustments{}), kNeutralAdjust);
  for (std::string_view doc : {"{}", "[]", R"({"Exposure":3,"extra":{"a":[1,2]}})"}) {
    EXPECT_EQ(read_agreeing<LocalAdjustments>(doc), LocalAdjustments{}) << doc;
  }
  EXPECT_EQ(read_agreeing<LocalAdjustments>(kNeutralAdjust), LocalAdjustments{});
}

TEST(LocalAdjustments, ReadsWhatItIsGivenUnclamped) {
  LocalAdjustments half;
  half.amount = 50;
  EXPECT_EQ(read_agreeing<LocalAdjustments>(R"({"amount":50})"), half);
  LocalAdjustments exposed;
  exposed.exposure = 1.0;
  EXPECT_EQ(read_agreeing<LocalAdjustments>(R"({"exposure":1})"), exposed);
  LocalAdjustments pair;
  pair.temp = 0.5;
  pair.tint = 1;
  EXPECT_EQ(read_agreeing<LocalAdjustments>("[0.5,1]"), pair);
  const LocalAdjustments wild = read_agreeing<LocalAdjustments>(R"({"exposure":9,"amount":500,"color_hue":-720})");
  EXPECT_EQ(wild.exposure, 9);
  EXPECT_EQ(wild.amount, 500);
  EXPECT_EQ(wild.color_hue, -720);

  expect_refusals<LocalAdjustments>({
      {R"({"exposure":null})", "invalid type: null, expected f64"},
      {R"({"exposure":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"exposure":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"exposure":1,"exposure":1})", "duplicate field `exposure`", "<no error>"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21]", "trailing characters",
       "invalid length 21, expected fewer elements in array", "invalid length 21, expected 20 elements in sequence"},
      {"[0,null]", "invalid type: null, expected f64"},
      {R"("neutral")", "invalid type: string \"neutral\", expected struct LocalAdjustments"},
  });
}

TEST(LocalAdjustments, EqualityIsIeee) {
  LocalAdjustments a, b;
  a.noise = -0.0;
  EXPECT_EQ(a, b);
  a.noise = std::nan("");
  const LocalAdjustments copy = a;
  EXPECT_NE(a, copy);
}

TEST(Mask, DefaultRecord) {
  EXPECT_EQ(write_all_targets(Mask{}), default_mask_text());
  for (std::string_view doc : {"{}", "[]", R"({"refine":0})", R"({"refine":-0.0,"opacity":3,"amount":{"x":[]}})",
                               R"({"amount":null})"}) {
    const Mask m = read_agreeing<Mask>(doc);
    EXPECT_EQ(m, Mask{}) << doc;
    EXPECT_EQ(json::to_text(m), default_mask_text()) << doc;
  }
}

TEST(Mask, WritesInDeclarationOrderWithRefineOnlyWhenSet) {
  Mask m;
  m.id = 7;
  m.name = "Sky";
  m.visible = false;
  m.invert = true;
  m.components = {MaskComponent{std::nullopt, MaskOp::Add, false, MaskShape::Sky{}}};
  m.adjust.exposure = -0.5;
  m.refine = 25;
  const std::string text = write_all_targets(m);
  EXPECT_EQ(text, R"({"id":7,"name":"Sky","visible":false,"invert":true,)"
                  R"("components":[{"op":"add","invert":false,"shape":{"kind":"sky"}}],)"
                  R"("adjust":{"temp":0.0,"tint":0.0,"exposure":-0.5,"contrast":0.0,"highlights":0.0,)"
                  R"("shadows":0.0,"whites":0.0,"blacks":0.0,"texture":0.0,"clarity":0.0,"dehaze":0.0,"hue":0.0,)"
                  R"("saturation":0.0,"sharpness":0.0,"noise":0.0,"moire":0.0,"defringe":0.0,"color_hue":0.0,)"
                  R"("color_sat":0.0,"amount":100.0},"refine":25.0})");
  // Keys in any order read the same mask.
  const Mask shuffled = read_agreeing<Mask>(
      R"({"refine":25,"adjust":{"exposure":-0.5},"components":[{"shape":["sky"]}],"invert":true,"visible":false,"name":"Sky","id":7})");
  EXPECT_EQ(shuffled, m);
  EXPECT_EQ(read_agreeing<Mask>(R"({"refine":3})").refine, 3.0);
}

TEST(Mask, ArrayForm) {
  Mask seven;
  seven.id = 7;
  EXPECT_EQ(read_agreeing<Mask>("[7]"), seven);
  seven.name = "Eyes";
  EXPECT_EQ(read_agreeing<Mask>(R"([7,"Eyes"])"), seven);
}

TEST(Mask, Refusals) {
  expect_refusals<Mask>({
      {R"({"name":"a","name":"b"})", "duplicate field `name`", "<no error>"},
      {R"({"visible":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"visible":null})", "invalid type: null, expected a boolean"},
      {R"({"components":null})", "invalid type: null, expected a sequence"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"refine":null})", "invalid type: null, expected f64"},
      {R"({"adjust":null})", "invalid type: null, expected struct LocalAdjustments"},
      {R"({"components":[{"shape":{"kind":"nope"}}]})",
       "unknown variant `nope`, expected one of `brush`, `linear`, `radial`, `colorRange`, `luminanceRange`, "
       "`depthRange`, `subject`, `sky`, `background`, `object`, `prompt`, `people`, `landscape`"},
      {R"([1,"n",true,false,[],{},0,8])", "trailing characters", "invalid length 8, expected fewer elements in array",
       "invalid length 8, expected 7 elements in sequence"},
      {R"("mask")", "invalid type: string \"mask\", expected struct Mask"},
  });
  EXPECT_EQ(read_agreeing<Mask>(R"({"id":4294967295})").id, 4294967295u);
}

TEST(Mask, Equality) {
  const MaskComponent sky{std::nullopt, MaskOp::Add, false, MaskShape::Sky{}};
  const MaskComponent subject{std::nullopt, MaskOp::Add, false, MaskShape::Subject{}};
  Mask a, b;
  a.components = {sky, subject};
  b.components = {subject, sky};
  EXPECT_NE(a, b);
  b.components = a.components;
  EXPECT_EQ(a, b);
  a.refine = 0.0;
  b.refine = -0.0;
  EXPECT_EQ(a, b);
  // A copy shares nothing.
  Mask c = a;
  c.components[0].name = "x";
  EXPECT_FALSE(a.components[0].name.has_value());
}

}  // namespace
}  // namespace osprane::develop::settings
