#include "catalog/rule_eval.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.h"
#include "catalog/rule_dates.h"
#include "catalog/rule_fields.h"
#include "catalog/rules.h"
#include "json/codec.h"

namespace osprane::catalog::rules {
namespace {

using model::Photo;

Photo base_photo() {
  Photo p = Photo::make(1, model::Source::file("/Users/a/Trips/2024/photo.jpg"), "photo.jpg", "JPEG", 6000, 4000,
                        "2024-06-01T09:00:00");
  p.meta.title = "The sky was blue";
  p.meta.keywords = {"Places|Paris", "  "};
  p.meta.aperture = 2.8f;
  p.meta.focal_mm = 50.0f;
  p.meta.shutter = "1/250";
  p.rating = 3;
  p.flag = model::Flag::Pick;
  p.label = model::ColorLabel::Green;
  p.meta.copyright_status = model::CopyrightStatus::PublicDomain;
  return p;
}

bool rule(const Photo& p, const Catalog& c, std::string_view json) {
  auto set = json::from_text<RuleSet>(std::string(R"({"rules":[)") + std::string(json) + "]}");
  EXPECT_TRUE(set.has_value()) << json;
  return set && set->matches(p, c);
}

TEST(RuleEval, EmptySetsAndUnknownFields) {
  const Photo p = base_photo();
  const Catalog c;
  for (auto [json, want] : std::initializer_list<std::pair<const char*, bool>>{
           {R"({"match":"all"})", true},
           {R"({"match":"none"})", true},
           {R"({"match":"any"})", false},
           {R"({"match":"any","rules":[{"group":{"match":"all"}}]})", true},
           {R"({"match":"all","rules":[{"group":{"match":"any"}}]})", false},
           {R"({"rules":[{"field":"Rating","op":"isNot","value":1}]})", false},
           {R"({"match":"none","rules":[{"field":"rating","op":"is","value":2},{"field":"rating","op":"is","value":3}]})", false},
           {R"({"match":"any","rules":[{"field":"rating","op":"is","value":2},{"group":{"match":"none","rules":[{"field":"flag","op":"is","value":"reject"}]}}]})", true},
       }) {
    auto set = json::from_text<RuleSet>(json);
    ASSERT_TRUE(set.has_value()) << json;
    EXPECT_EQ(set->matches(p, c), want) << json;
  }
}

TEST(RuleEval, FieldTable) {
  Photo p = base_photo();
  CatalogData data;
  data.label_names[model::ColorLabel::Green] = "Client";
  data.stacks[1] = model::Stack{1, {1, 2}, false};
  const Catalog c(std::move(data));
  struct Case {
    const char* rule;
    bool want;
  };
  const Case cases[] = {
      {R"({"field":"title","op":"contains","value":"Blue  Sky"})", true},
      {R"({"field":"title","op":"notContains","value":"blue red"})", false},
      {R"({"field":"title","op":"contains","value":"  "})", true},
      {R"({"field":"title","op":"is","value":" THE SKY WAS BLUE "})", true},
      {R"({"field":"title","op":"startsWith","value":"the sky"})", true},
      {R"({"field":"title","op":"endsWith","value":"blue"})", true},
      {R"({"field":"title","op":"isNotEmpty","value":null})", true},
      {R"({"field":"caption","op":"isEmpty","value":[1]})", true},
      {R"({"field":"title","op":"like","value":"x"})", false},
      {R"({"field":"filePath","op":"contains","value":"Trips\\2024"})", true},
      {R"({"field":"filePath","op":"contains","value":" "})", false},
      {R"({"field":"filePath","op":"notContains","value":" "})", true},
      {R"({"field":"filePath","op":"endsWith","value":"2024/photo.JPG"})", true},
      {R"({"field":"extension","op":"is","value":".JPG"})", true},
      {R"({"field":"text","op":"contains","value":"paris sky photo jpeg"})", true},
      {R"({"field":"location","op":"isEmpty"})", true},
      {R"({"field":"keywords","op":"is","value":"paris"})", true},
      {R"({"field":"keywords","op":"is","value":"places"})", true},
      {R"({"field":"keywords","op":"contains","value":"ces|pa"})", true},
      {R"({"field":"keywords","op":"startsWith","value":"paris"})", false},
      {R"({"field":"keywords","op":"notContains","value":"x"})", true},
      {R"({"field":"keywords","op":"isNot","value":"x"})", true},
      {R"({"field":"keywords","op":"gt","value":"x"})", false},
      {R"({"field":"person","op":"notContains","value":"x"})", true},
      {R"({"field":"person","op":"isEmpty"})", true},
      {R"({"field":"person","op":"contains","value":""})", false},
      {R"({"field":"rating","op":"is","value":3})", true},
      {R"({"field":"rating","op":"is","value":"3"})", true},
      {R"({"field":"rating","op":"between","value":[4,2]})", true},
      {R"({"field":"rating","op":"between","value":[4]})", false},
      {R"({"field":"rating","op":"gte","value":{"n":1}})", false},
      {R"({"field":"iso","op":"isNot","value":100})", true},
      {R"({"field":"iso","op":"is","value":100})", false},
      {R"({"field":"aperture","op":"lte","value":"f/2.8"})", true},
      {R"({"field":"aperture","op":"is","value":2.8})", true},
      {R"({"field":"focalLength","op":"is","value":"50mm"})", true},
      {R"({"field":"shutterSpeed","op":"between","value":["1/1000","1/60"]})", true},
      {R"({"field":"shutterSpeed","op":"is","value":"1/250"})", true},
      {R"({"field":"shutterSpeed","op":"is","value":0.004})", true},
      {R"({"field":"shutterSpeed","op":"isNot","value":"fast"})", false},
      {R"({"field":"longEdge","op":"is","value":6000})", true},
      {R"({"field":"shortEdge","op":"is","value":4000})", true},
      {R"({"field":"megapixels","op":"is","value":24})", true},
      {R"({"field":"keywordCount","op":"is","value":1})", true},
      {R"({"field":"personCount","op":"is","value":0})", true},
      {R"({"field":"duration","op":"isNot","value":3})", true},
      {R"({"field":"sharpness","op":"gt","value":-1})", false},
      {R"({"field":"edited","op":"is","value":null})", false},
      {R"({"field":"edited","op":"is","value":"no"})", true},
      {R"({"field":"edited","op":"is","value":"maybe"})", false},
      {R"({"field":"virtualCopy","op":"is","value":0})", true},
      {R"({"field":"stacked","op":"is","value":"YES"})", true},
      {R"({"field":"hasGps","op":"is","value":false})", true},
      {R"({"field":"cropped","op":"is","value":false})", true},
      {R"({"field":"bestOfGroup","op":"is","value":false})", true},
      {R"({"field":"flag","op":"is","value":"picked"})", true},
      {R"({"field":"flag","op":"is","value":" PICK "})", true},
      {R"({"field":"flag","op":"isNot","value":"reject"})", true},
      {R"({"field":"label","op":"is","value":"client"})", true},
      {R"({"field":"label","op":"is","value":"green"})", true},
      {R"({"field":"label","op":"is","value":"none"})", false},
      {R"({"field":"kind","op":"is","value":"image"})", true},
      {R"({"field":"copyrightStatus","op":"is","value":"Public Domain"})", true},
      {R"({"field":"copyrightStatus","op":"isNot","value":"bogus"})", true},
      {R"({"field":"copyrightStatus","op":"is","value":"bogus"})", false},
      {R"({"field":"aspect","op":"is","value":"landscape"})", true},
      {R"({"field":"treatment","op":"is","value":"color"})", true},
      {R"({"field":"album","op":"is","value":9})", false},
      {R"({"field":"album","op":"isNot","value":9})", true},
      {R"({"field":"album","op":"isNot","value":"x"})", true},
      {R"({"field":"captureDate","op":"isEmpty"})", true},
      {R"({"field":"importDate","op":"is","value":"2024-06"})", true},
      {R"({"field":"importDate","op":"is","value":2024})", false},
      {R"({"field":"editDate","op":"notInLast","value":3})", true},
  };
  for (const Case& k : cases) EXPECT_EQ(rule(p, c, k.rule), k.want) << k.rule;
}

TEST(RuleEval, ShownSizeShapesAndCrop) {
  const Catalog c;
  Photo p = base_photo();
  auto& crop = develop::settings::make_mut(p.develop).crop.geometry.rect;
  crop.x1 = 0.5;  // half the width: 3000 × 4000
  EXPECT_TRUE(rule(p, c, R"({"field":"longEdge","op":"is","value":4000})"));
  EXPECT_TRUE(rule(p, c, R"({"field":"shortEdge","op":"is","value":3000})"));
  EXPECT_TRUE(rule(p, c, R"({"field":"aspect","op":"is","value":"portrait"})"));
  EXPECT_TRUE(rule(p, c, R"({"field":"cropped","op":"is","value":true})"));
  Photo near = base_photo();
  near.width = 4000;
  near.height = 3960;
  EXPECT_TRUE(rule(near, c, R"({"field":"aspect","op":"is","value":"square"})"));
  near.height = 3950;
  EXPECT_TRUE(rule(near, c, R"({"field":"aspect","op":"is","value":"landscape"})"));
  Photo empty = base_photo();
  empty.width = 0;
  EXPECT_FALSE(rule(empty, c, R"({"field":"aspect","op":"is","value":"landscape"})"));
  EXPECT_TRUE(rule(empty, c, R"({"field":"aspect","op":"isNot","value":"landscape"})"));
}

TEST(RuleEval, Helpers) {
  EXPECT_EQ(bool_value(json::Value()), true);
  EXPECT_EQ(bool_value(json::Value(1.0)), true);
  EXPECT_EQ(bool_value(json::Value(0)), false);
  EXPECT_EQ(bool_value(json::Value(2)), std::nullopt);
  EXPECT_EQ(bool_value(json::Value(" Yes ")), true);
  EXPECT_EQ(bool_value(json::Value("off")), std::nullopt);
  EXPECT_EQ(json_text(shutter_value(json::Value("1/250"))), "0.004");
  EXPECT_EQ(json_text(shutter_value(json::Value(-2))), "null");
  auto list = json::from_text<json::Value>(R"(["2",[1],"x",0.5,true])");
  EXPECT_EQ(json_text(shutter_value(*list)), "[2.0,null,null,0.5,null]");
  EXPECT_TRUE(num_op("isNot", false, json::Value("abc"), 0));
  EXPECT_FALSE(num_op("isNot", true, json::Value("abc"), 100));
  EXPECT_FALSE(num_op("between", true, *json::from_text<json::Value>(R"([3,"nan"])"), 3));
  EXPECT_TRUE(num_op("gte", true, json::Value(3), 3 - 1e-10));
  EXPECT_FALSE(num_op("gt", true, json::Value(3), 3));
  EXPECT_EQ(album_rule_id(json::Value(-0.0)), 0u);
  EXPECT_EQ(album_rule_id(json::Value(1e30)), ~0ull);
  EXPECT_EQ(album_rule_id(json::Value(" 12 ")), 12u);
  EXPECT_EQ(album_rule_id(json::Value("inf")), std::nullopt);
  EXPECT_EQ(album_rule_id(json::Value(2.5)), std::nullopt);
}

}  // namespace
}  // namespace osprane::catalog::rules

namespace osprane::catalog::rules {
namespace {

// Built in code, far deeper than any reader allows: every walk keeps its
// own stack, so none of them runs out of frames.
TEST(RuleWalks, DeepSetsBuiltInCode) {
  constexpr int kDepth = 50'000;
  RuleSet set;
  set.rules.push_back(FieldRule{"album", "is", json::Value(4)});
  for (int i = 0; i < kDepth; ++i) {
    RuleSet outer;
    outer.mode = Match::Any;
    outer.rules.push_back(GroupRule{std::move(set)});
    set = std::move(outer);
  }
  set.rules.push_back(FieldRule{"rating", "gt", json::Value(9)});
  const Catalog c;
  EXPECT_FALSE(set.matches(base_photo(), c));
  EXPECT_EQ(set.albums_tested(), std::vector<model::AlbumId>{4});
  const auto problems = set.check(c);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].path.size(), kDepth + 1u);
  EXPECT_EQ(problems[0].code, ProblemCode::NoSuchAlbum);
  EXPECT_EQ(problems[1].display(), "rule 2: no rating 0–5 is > 9");
  const std::string text = set.describe_in(nullptr);
  EXPECT_TRUE(text.starts_with("((((")) << text.substr(0, 20);
  EXPECT_TRUE(text.ends_with("album is 4" + std::string(kDepth, ')') + " or rating is > 9"));
  EXPECT_TRUE(depends_on_now(set) == false);
}

}  // namespace
}  // namespace osprane::catalog::rules
