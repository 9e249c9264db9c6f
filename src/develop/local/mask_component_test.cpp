#include "develop/local/mask_component.h"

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

MaskComponent component(std::optional<std::string> name, MaskOp op, bool invert, MaskShape shape) {
  return MaskComponent{std::move(name), op, invert, std::move(shape)};
}

TEST(MaskComponent, Writes) {
  struct Case {
    MaskComponent c;
    std::string_view text;
  };
  const Case cases[] = {
      {component(std::nullopt, MaskOp::Add, false, MaskShape::Sky{}),
       R"({"op":"add","invert":false,"shape":{"kind":"sky"}})"},
      {component("", MaskOp::Subtract, true, MaskShape::Subject{}),
       R"({"name":"","op":"subtract","invert":true,"shape":{"kind":"subject"}})"},
      {component("Sky \"top\"", MaskOp::Intersect, false, MaskShape::Landscape{"sea"}),
       R"({"name":"Sky \"top\"","op":"intersect","invert":false,"shape":{"kind":"landscape","class":"sea"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_all_targets(c.c), c.text);
    EXPECT_EQ(read_agreeing<MaskComponent>(c.text), c.c);
  }
  EXPECT_EQ(json::print(json::to_value(cases[1].c)),
            R"({"invert":true,"name":"","op":"subtract","shape":{"kind":"subject"}})");
}

TEST(MaskComponent, MissingMembersTakeDefaults) {
  const MaskComponent only_shape = read_agreeing<MaskComponent>(R"({"shape":{"kind":"sky"}})");
  EXPECT_EQ(only_shape, component(std::nullopt, MaskOp::Add, false, MaskShape::Sky{}));
  EXPECT_EQ(json::to_text(only_shape), R"({"op":"add","invert":false,"shape":{"kind":"sky"}})");
  EXPECT_EQ(read_agreeing<MaskComponent>(R"({"name":null,"shape":{"kind":"sky"},"weight":[1,{"a":null}]})"),
            only_shape);
  const MaskComponent empty_name = read_agreeing<MaskComponent>(R"({"name":"","shape":{"kind":"sky"}})");
  EXPECT_EQ(empty_name.name, std::optional<std::string>(""));
  EXPECT_NE(empty_name, only_shape);
  EXPECT_EQ(read_agreeing<MaskComponent>(R"({"op":{"intersect":null},"shape":["sky"]})").op, MaskOp::Intersect);
  EXPECT_EQ(json::to_text(read_agreeing<MaskComponent>(R"({"op":{"intersect":null},"shape":["sky"]})")),
            R"({"op":"intersect","invert":false,"shape":{"kind":"sky"}})");
  EXPECT_EQ(read_agreeing<MaskComponent>(R"([null,"subtract",true,{"kind":"sky"}])"),
            component(std::nullopt, MaskOp::Subtract, true, MaskShape::Sky{}));
  EXPECT_EQ(read_agreeing<MaskComponent>(R"(["n","add",false,["subject"]])"),
            component("n", MaskOp::Add, false, MaskShape::Subject{}));
}

TEST(MaskComponent, Refusals) {
  constexpr std::string_view kOps = "expected one of `add`, `subtract`, `intersect`";
  expect_refusals<MaskComponent>({
      {R"({"op":"Add","shape":["sky"]})", "unknown variant `Add`, " + std::string(kOps)},
      {R"({"op":"union","shape":["sky"]})", "unknown variant `union`, " + std::string(kOps)},
      {R"({"op":null,"shape":["sky"]})", "expected value", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {R"({"op":{},"shape":["sky"]})", "expected value", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"op":{"add":null,"subtract":null},"shape":["sky"]})", "expected value",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"({"op":{"add":1},"shape":["sky"]})", "invalid type: integer `1`, expected unit"},
      {R"({"invert":null,"shape":["sky"]})", "invalid type: null, expected a boolean"},
      {R"({"invert":0,"shape":["sky"]})", "invalid type: integer `0`, expected a boolean"},
      {R"({"invert":"true","shape":["sky"]})", "invalid type: string \"true\", expected a boolean"},
      {R"({"name":1,"shape":["sky"]})", "invalid type: integer `1`, expected a string"},
      {R"({"op":"add","op":"add","shape":["sky"]})", "duplicate field `op`", "<no error>"},
      {R"({"op":"add"})", "missing field `shape`"},
      {R"({"shape":null})", "invalid type: null, expected internally tagged enum MaskShape"},
      {"[]", "invalid length 3, expected struct MaskComponent with 4 elements"},
      {"[null]", "invalid length 3, expected struct MaskComponent with 4 elements"},
      {R"([null,"add"])", "invalid length 3, expected struct MaskComponent with 4 elements"},
      {R"([null,"add",false])", "invalid length 3, expected struct MaskComponent with 4 elements"},
      {R"([null,"add",false,["sky"],1])", "trailing characters", "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected 4 elements in sequence"},
      {R"("add")", "invalid type: string \"add\", expected struct MaskComponent"},
      {"7", "invalid type: integer `7`, expected struct MaskComponent"},
      {"null", "invalid type: null, expected struct MaskComponent"},
  });
}

TEST(MaskComponent, RepeatedOpFromATreeKeepsTheLast) {
  const auto r = testing::read_three<MaskComponent>(R"({"op":"add","op":"intersect","shape":["sky"]})");
  ASSERT_TRUE(r.tree.has_value());
  EXPECT_EQ(r.tree->op, MaskOp::Intersect);
}

TEST(MaskComponent, LoneOperation) {
  EXPECT_EQ(json::to_text(MaskOp::Subtract), R"("subtract")");
  EXPECT_EQ(testing::read_agreeing<MaskOp>(R"({"add":null})"), MaskOp::Add);
  EXPECT_EQ(json::from_content<MaskOp>(json::parse_content(R"({"intersect":{}})").value()).value(),
            MaskOp::Intersect);
  EXPECT_FALSE(json::from_value<MaskOp>(json::parse(R"({"intersect":{}})").value()).has_value());
}

TEST(MaskComponent, ListsCompareInOrder) {
  const MaskComponent a = component("a", MaskOp::Add, false, MaskShape::Sky{});
  const MaskComponent b = component("b", MaskOp::Subtract, false, MaskShape::Subject{});
  EXPECT_NE((std::vector<MaskComponent>{a, b}), (std::vector<MaskComponent>{b, a}));
  EXPECT_EQ((std::vector<MaskComponent>{a, b}), (std::vector<MaskComponent>{a, b}));
  EXPECT_EQ(std::vector<MaskComponent>{}, std::vector<MaskComponent>{});
  const MaskComponent nan = component(std::nullopt, MaskOp::Add, false,
                                      MaskShape::LuminanceRange{std::nan(""), 1, 0, 0});
  const std::vector<MaskComponent> with_nan = {a, nan};
  const std::vector<MaskComponent> copy = with_nan;
  EXPECT_NE(copy, with_nan);

  EXPECT_EQ(read_agreeing<std::vector<MaskComponent>>(R"([{"shape":["sky"]},{"shape":["subject"]}])").size(), 2u);
  expect_refusals<std::vector<MaskComponent>>({
      {"null", "invalid type: null, expected a sequence"},
      {R"([{"shape":["sky"]},{"op":"add"}])", "missing field `shape`"},
  });
}

}  // namespace
}  // namespace osprane::develop::settings
