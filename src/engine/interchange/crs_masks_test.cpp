#include "engine/interchange/crs_masks.h"

#include <gtest/gtest.h>

#include <string>

#include "json/value.h"

namespace osprane::engine::crs_masks {
namespace {

using meta::xmp::XmpValue;

XmpValue t(std::string s) { return XmpValue{std::move(s)}; }
XmpValue list(std::vector<XmpValue> items) { return XmpValue{std::move(items)}; }
XmpValue st(std::initializer_list<std::pair<std::string, XmpValue>> members) {
  XmpValue::Struct s;
  for (const auto& [k, v] : members) s.emplace(k, v);
  return XmpValue{std::move(s)};
}

double f(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = &v;
  for (const std::string_view p : path) at = at->find(p);
  return at->as_f64().value();
}

json::Value comp(const XmpValue& v, std::string_view list_name = "crs:PaintBasedCorrections", double aspect = 1.5) {
  auto c = component(v, list_name, aspect);
  EXPECT_TRUE(std::holds_alternative<json::Value>(c)) << std::get<std::string>(c);
  return std::holds_alternative<json::Value>(c) ? std::get<json::Value>(c) : json::Value();
}

std::string refused(const XmpValue& v) {
  auto c = component(v, "crs:PaintBasedCorrections", 1.5);
  return std::holds_alternative<std::string>(c) ? std::get<std::string>(c) : "(read)";
}

TEST(CrsMasksTest, Components) {
  const json::Value g = comp(st({{"crs:What", t("Mask/Gradient")}}));
  EXPECT_EQ(f(g, {"shape", "start", "x"}), 0.5);
  EXPECT_EQ(f(g, {"shape", "end", "y"}), 1.0);
  EXPECT_EQ(*g.find("op"), json::Value("add"));
  for (const auto& [mode, op] : std::vector<std::pair<std::string, std::string>>{
           {"2", "intersect"}, {"1.9", "subtract"}, {"3", "add"}, {"x", "add"}}) {
    EXPECT_EQ(*comp(st({{"crs:What", t("Mask/Gradient")}, {"crs:MaskBlendMode", t(mode)}})).find("op"), json::Value(op))
        << mode;
  }
  const json::Value r = comp(st({{"crs:What", t("Mask/CircularGradient")}}));
  EXPECT_EQ(f(r, {"shape", "rx"}), 0.25);
  EXPECT_NEAR(f(r, {"shape", "ry"}), 0.25 / 1.5, 1e-12);
  const json::Value narrow = comp(st({{"crs:What", t("Mask/CircularGradient")}}), "crs:PaintBasedCorrections", 0.5);
  EXPECT_EQ(f(narrow, {"shape", "rx"}), 0.125);
  EXPECT_EQ(f(narrow, {"shape", "ry"}), 0.25);
  EXPECT_EQ(f(comp(st({{"crs:What", t("Mask/CircularGradient")}, {"crs:Left", t("0.3")}, {"crs:Right", t("0.3")}})),
              {"shape", "rx"}),
            0.001);
  const XmpValue group_radial = st({{"crs:What", t("Mask/CircularGradient")}, {"crs:Feather", t("60")}});
  const json::Value old = comp(group_radial, "crs:MaskGroupBasedCorrections");
  EXPECT_EQ(f(old, {"shape", "feather"}), 30);
  EXPECT_EQ(*old.find("shape")->find("invert"), json::Value(false));
  const json::Value v2 = comp(st({{"crs:What", t("Mask/CircularGradient")}, {"crs:Feather", t("60")},
                                  {"crs:Version", t("2")}, {"crs:Flipped", t("False")}}),
                              "crs:MaskGroupBasedCorrections");
  EXPECT_EQ(f(v2, {"shape", "feather"}), 60);
  EXPECT_EQ(*v2.find("shape")->find("invert"), json::Value(true));
  EXPECT_EQ(*comp(group_radial, "crs:CircularGradientBasedCorrections").find("shape")->find("invert"), json::Value(true));

  const json::Value brush = comp(st({{"crs:What", t("Mask/Paint")}, {"crs:MaskValue", t("-0.5")},
                                     {"crs:Dabs", list({t("d 0.25 0.75"), t("0.1 0.2 0.3"), t("d 1")})}}));
  const json::Value& stroke = (*brush.find("shape")->find("strokes")->if_array())[0];
  const auto& points = *stroke.find("points")->if_array();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(f(points[0], {"x"}), 0.25);
  EXPECT_EQ(f(points[1], {"y"}), 0.3);
  EXPECT_EQ(f(stroke, {"density"}), 50);
  EXPECT_EQ(*stroke.find("erase"), json::Value(true));
  const json::Value zero = comp(st({{"crs:What", t("Mask/Paint")}, {"crs:MaskValue", t("0")}, {"crs:Dabs", t("d 0 0")}}));
  EXPECT_EQ(f((*zero.find("shape")->find("strokes")->if_array())[0], {"density"}), 0);

  const json::Value lum = comp(st({{"crs:What", t("Mask/RangeMask")},
                                   {"crs:CorrectionRangeMask", st({{"crs:Type", t("2")}, {"crs:LumRange", t("0.25 0.5 1 1")}})}}));
  EXPECT_NEAR(f(lum, {"shape", "lo"}), 0.48333, 1e-5);
  EXPECT_NEAR(f(lum, {"shape", "hi"}), 0.66667, 1e-5);
  EXPECT_NEAR(f(lum, {"shape", "lo_feather"}), 0.18333, 1e-5);
  EXPECT_EQ(f(lum, {"shape", "hi_feather"}), 0);

  EXPECT_EQ(refused(st({})), "unknown mask");
  EXPECT_EQ(refused(st({{"crs:What", t("Mask/Object")}})), "Object");
  EXPECT_EQ(refused(st({{"crs:What", t("Mask/Paint")}})), "empty brush");
  EXPECT_EQ(refused(st({{"crs:What", t("Mask/Image")}, {"crs:MaskSubType", t("3")}})), "AI mask (3)");
  EXPECT_EQ(refused(st({{"crs:What", t("Mask/Image")}})), "AI mask (?)");
  EXPECT_EQ(refused(st({{"crs:What", t("Mask/RangeMask")}, {"crs:Type", t("1")}})), "colour range");
  EXPECT_EQ(refused(st({{"crs:What", t("Mask/RangeMask")}, {"crs:Type", t("2")}, {"crs:LumRange", t("1 2 3")}})),
            "luminance range");
}

XmpValue correction(std::vector<XmpValue> components, std::initializer_list<std::pair<std::string, XmpValue>> more = {}) {
  XmpValue::Struct s;
  s.emplace("crs:CorrectionMasks", list(std::move(components)));
  for (const auto& [k, v] : more) s.insert_or_assign(k, v);
  return XmpValue{std::move(s)};
}

XmpValue dab(std::string op, std::string point) {
  return st({{"crs:What", t("Mask/Paint")}, {"crs:MaskBlendMode", t(std::move(op))}, {"crs:Dabs", t("d " + point)}});
}

TEST(CrsMasksTest, Corrections) {
  StructuredTable props;
  props.emplace("crs:PaintBasedCorrections",
                list({correction({st({{"crs:What", t("Mask/Object")}})}),
                      correction({st({{"crs:What", t("Mask/Gradient")}})}, {{"crs:CorrectionActive", t("0")}}),
                      correction({dab("0", "0.1 0.1"), dab("1", "0.2 0.2"), dab("0", "0.3 0.3")},
                                 {{"crs:LocalExposure2012", t("0.5")}, {"crs:LocalExposure", t("-1")},
                                  {"crs:LocalToningHue", t("400")}, {"crs:CorrectionAmount", t("3")}}),
                      correction({st({{"crs:What", t("Mask/Gradient")}})},
                                 {{"crs:LocalExposure", t("-1")}, {"crs:CorrectionName", t("Named")},
                                  {"crs:CorrectionActive", t("TRUE")}})}));
  props.emplace("crs:MaskGroupBasedCorrections", list({correction({st({{"crs:What", t("Mask/Gradient")}})})}));
  const MaskRead read = masks(props, 1.5);
  ASSERT_EQ(read.masks.size(), 3u);
  EXPECT_EQ(*read.masks[0].find("name"), json::Value("Mask 1"));  // the mask group list comes first
  EXPECT_EQ(*read.masks[1].find("id"), json::Value(2));
  EXPECT_EQ(*read.masks[1].find("name"), json::Value("Mask 2"));
  EXPECT_EQ(f(read.masks[1], {"adjust", "exposure"}), 2);
  EXPECT_EQ(f(read.masks[1], {"adjust", "color_hue"}), 360);
  EXPECT_EQ(f(read.masks[1], {"adjust", "amount"}), 200);
  const auto& merged = *read.masks[1].find("components")->if_array();
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].find("shape")->find("strokes")->if_array()->size(), 2u);
  EXPECT_EQ(*merged[1].find("op"), json::Value("subtract"));
  EXPECT_EQ(f(read.masks[2], {"adjust", "exposure"}), -4);
  EXPECT_EQ(*read.masks[2].find("name"), json::Value("Named"));
  EXPECT_EQ(f(read.masks[2], {"adjust", "amount"}), 100);
  EXPECT_EQ(read.texts, std::vector<std::string>{"Object"});
  EXPECT_TRUE(masks({}, 1.5).masks.empty());
}

TEST(CrsMasksTest, Spots) {
  const XmpValue ellipse = st({{"crs:SpotType", t("clone")},
                               {"crs:Masks", list({st({{"crs:What", t("Mask/Ellipse")}, {"crs:X", t("0.4")},
                                                       {"crs:Y", t("0.6")}, {"crs:SizeX", t("0.05")}})})}});
  StructuredTable props;
  props.emplace("crs:RetouchAreas", list({ellipse, st({{"crs:Masks", list({st({{"crs:What", t("Mask/Blob")}})})}}),
                                          st({{"crs:Masks", list({st({{"crs:What", t("Mask/Blob")}})})}})}));
  SpotRead read = spots(props, 1.5);
  ASSERT_EQ(read.spots.size(), 1u);
  EXPECT_EQ(*read.spots[0].find("mode"), json::Value("clone"));
  EXPECT_EQ(f(read.spots[0], {"size"}), 0.05);
  EXPECT_EQ(read.texts, std::vector<std::string>{"Blob"});
  EXPECT_EQ(f(spots(props, 0.5).spots[0], {"size"}), 0.025);

  const auto info = retouch_info_spot(
      "centerX = 0.5, centerY = 0.5, radius = 0.125, sourceState = sourceSetExplicitly, sourceX = 0.75, "
      "sourceY = 0.5, spotType = heal",
      0.5);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(f(*info, {"size"}), 0.0625);
  EXPECT_EQ(f(*info, {"source_offset", "x"}), 0.25);
  EXPECT_EQ(f(*info, {"opacity"}), 100);
  EXPECT_EQ(retouch_info_spot("centerX = 0.5, centerY = 0.5", 1.5), std::nullopt);

  // Every area refused: the retouch info texts stand in, the refusals stay.
  StructuredTable fallback;
  fallback.emplace("crs:RetouchAreas", list({st({})}));
  fallback.emplace("crs:RetouchInfo", list({t("centerX = 0.1, centerY = 0.2, radius = 0.05")}));
  read = spots(fallback, 1.5);
  EXPECT_EQ(read.spots.size(), 1u);
  EXPECT_EQ(read.texts, std::vector<std::string>{"spot without a mask"});
}

TEST(CrsMasksTest, LocalValuesAndRefit) {
  EXPECT_TRUE(is_local_field("LocalExposure"));
  EXPECT_FALSE(is_local_field("localExposure"));
  EXPECT_FALSE(is_local_field("Exposure2012"));
  json::Value::Object fields;
  fields.emplace("LocalExposure2012", json::Value("+0.5"));
  fields.emplace("LocalContrast", json::Value(0.5));  // not a string: not read
  const json::Value xmp = local_values(fields);
  EXPECT_EQ(f(xmp, {"exposure"}), 2);
  EXPECT_EQ(xmp.find("contrast"), nullptr);
  auto lua = preset_import::parse_lua("{ exposure2012 = 0.25, clarity = -1, clarity2012 = 0.5 }");
  const json::Value from_lua_values = local_values(*lua);
  EXPECT_EQ(f(from_lua_values, {"exposure"}), 1);
  EXPECT_EQ(f(from_lua_values, {"clarity"}), 50);

  json::Value doc = json::Value::object();
  json::Value shape = json::Value::object();
  shape.insert("kind", "radial");
  shape.insert("rx", 0.2);
  shape.insert("ry", 0.1);
  json::Value c = json::Value::object();
  c.insert("shape", shape);
  json::Value components = json::Value::array();
  components.push_back(c);
  json::Value mask = json::Value::object();
  mask.insert("components", components);
  json::Value list_value = json::Value::array();
  list_value.push_back(mask);
  doc.insert("masks", list_value);
  json::Value same = doc;
  refit_radials(same, 1.5, 1.5);
  EXPECT_NEAR(f((*(*same.find("masks")->if_array())[0].find("components")->if_array())[0], {"shape", "rx"}), 0.2, 1e-12);
  refit_radials(doc, 1.5, 0.5);
  const json::Value& refit = (*(*doc.find("masks")->if_array())[0].find("components")->if_array())[0];
  EXPECT_NEAR(f(refit, {"shape", "rx"}), 0.1, 1e-12);
  EXPECT_NEAR(f(refit, {"shape", "ry"}), 0.15, 1e-12);
}

TEST(CrsMasksTest, LuaValuesAsXmpValues) {
  auto v = preset_import::parse_lua("{ What = 'Mask/Paint', Dabs = { 'a', 'b' }, N = 100, M = -0.25, 7 }");
  const XmpValue x = from_lua(*v);
  EXPECT_EQ(x.field("crs:What")->text(), "Mask/Paint");
  EXPECT_EQ(*x.field("crs:Dabs"), list({t("a"), t("b")}));
  EXPECT_EQ(x.field("crs:N")->text(), "100");
  EXPECT_EQ(x.field("crs:M")->text(), "-0.25");
  EXPECT_EQ(from_lua(*preset_import::parse_lua("{}")), list({}));
  EXPECT_EQ(from_lua(preset_import::Lua{}), t(""));
}

}  // namespace
}  // namespace osprane::engine::crs_masks
