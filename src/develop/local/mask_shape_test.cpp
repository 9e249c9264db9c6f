#include "develop/local/mask_shape.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/local/mask_shape_json.h"
#include "develop/local/testing/json_paths.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_refusals;
using testing::read_agreeing;
using testing::read_three;
using testing::write_all_targets;

constexpr std::string_view kUnknownKind =
    "expected one of `brush`, `linear`, `radial`, `colorRange`, `luminanceRange`, `depthRange`, `subject`, "
    "`sky`, `background`, `object`, `prompt`, `people`, `landscape`";

std::string unknown_kind(std::string_view tag) {
  return "unknown variant `" + std::string(tag) + "`, " + std::string(kUnknownKind);
}

// What each kind writes, and that the written text reads back to the same
// text on every path.
TEST(MaskShape, WritesKindFirstThenMembersInTableOrder) {
  struct Case {
    MaskShape shape;
    std::string_view text;
  };
  BrushStroke stroke;
  stroke.points = {{0.25, 0.5}};
  const Case cases[] = {
      {MaskShape::Brush{}, R"({"kind":"brush","strokes":[]})"},
      {MaskShape::Brush{{stroke}},
       R"({"kind":"brush","strokes":[{"points":[{"x":0.25,"y":0.5}],"size":0.03,"feather":50.0,)"
       R"("flow":100.0,"density":100.0,"erase":false,"auto_mask":false}]})"},
      {MaskShape::Linear{{0, 0.5}, {1, 0.5}},
       R"({"kind":"linear","start":{"x":0.0,"y":0.5},"end":{"x":1.0,"y":0.5}})"},
      {MaskShape::Radial{{0.5, 0.5}, 0.2, 0.1, 30, 0, false},
       R"({"kind":"radial","center":{"x":0.5,"y":0.5},"rx":0.2,"ry":0.1,"angle":30.0,"feather":0.0,"invert":false})"},
      {MaskShape::ColorRange{{}, 50}, R"({"kind":"colorRange","samples":[],"refine":50.0})"},
      {MaskShape::ColorRange{{{0.5, -0.1, 0.02}}, 250},
       R"({"kind":"colorRange","samples":[[0.5,-0.1,0.02]],"refine":250.0})"},
      {MaskShape::LuminanceRange{0.8, 0.2, -1, 0.05},
       R"({"kind":"luminanceRange","lo":0.8,"hi":0.2,"lo_feather":-1.0,"hi_feather":0.05})"},
      {MaskShape::DepthRange{0.2, 0.8, 0.05}, R"({"kind":"depthRange","lo":0.2,"hi":0.8,"feather":0.05})"},
      {MaskShape::Subject{}, R"({"kind":"subject"})"},
      {MaskShape::Sky{}, R"({"kind":"sky"})"},
      {MaskShape::Background{}, R"({"kind":"background"})"},
      {MaskShape::Object{}, R"({"kind":"object","hint":[]})"},
      {MaskShape::Object{{{0.5, 0.5}}, {}, std::nullopt, {}, -20},
       R"({"kind":"object","hint":[{"x":0.5,"y":0.5}],"edge":-20.0})"},
      {MaskShape::Object{{}, {}, std::nullopt, {}, -0.0}, R"({"kind":"object","hint":[]})"},
      {MaskShape::Object{{{0.1, 0.2}}, {{0.3, 0.4}}, SegMask{2, "AA==", std::nullopt},
                         {SegMask{4, "BB==", std::array<double, 4>{0, 0, 0.5, 0.5}}}, 5},
       R"({"kind":"object","hint":[{"x":0.1,"y":0.2}],"exclude":[{"x":0.3,"y":0.4}],)"
       R"("seg":{"side":2,"data":"AA=="},"detail":[{"side":4,"data":"BB==","rect":[0.0,0.0,0.5,0.5]}],)"
       R"("edge":5.0})"},
      {MaskShape::Prompt{}, R"({"kind":"prompt","text":""})"},
      {MaskShape::Prompt{"the red car", SegMask{2, "AA==", std::nullopt}, {}, 0},
       R"({"kind":"prompt","text":"the red car","seg":{"side":2,"data":"AA=="}})"},
      {MaskShape::People{0, {}}, R"({"kind":"people","person":0,"parts":[]})"},
      {MaskShape::People{4294967295u, {"Face Skin", "hair"}},
       R"({"kind":"people","person":4294967295,"parts":["Face Skin","hair"]})"},
      {MaskShape::Landscape{""}, R"({"kind":"landscape","class":""})"},
      {MaskShape::Landscape{"mountains \"far\"\t"}, R"({"kind":"landscape","class":"mountains \"far\"\t"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_all_targets(c.shape), c.text);
    const MaskShape back = read_agreeing<MaskShape>(c.text);
    EXPECT_EQ(back, c.shape) << c.text;
  }
}

TEST(MaskShape, TreeTargetSortsMembers) {
  const MaskShape radial = MaskShape::Radial{{0.5, 0.5}, 0.2, 0.1, 0, 10, true};
  EXPECT_EQ(json::print(json::to_value(radial)),
            R"({"angle":0.0,"center":{"x":0.5,"y":0.5},"feather":10.0,"invert":true,"kind":"radial","rx":0.2,"ry":0.1})");
}

TEST(MaskShape, TagMayStandAnywhere) {
  const MaskShape first = read_agreeing<MaskShape>(R"({"kind":"depthRange","lo":0.2,"hi":0.8,"feather":0.05})");
  const MaskShape last = read_agreeing<MaskShape>(R"({"lo":0.2,"hi":0.8,"feather":0.05,"kind":"depthRange"})");
  const MaskShape middle = read_agreeing<MaskShape>(R"({"lo":0.2,"kind":"depthRange","hi":0.8,"feather":0.05})");
  EXPECT_EQ(first, (MaskShape::DepthRange{0.2, 0.8, 0.05}));
  EXPECT_EQ(last, first);
  EXPECT_EQ(middle, first);
}

TEST(MaskShape, KindsWithoutMembersIgnoreEverythingElse) {
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"sky","strength":3,"kind2":{"x":[null]}})"), MaskShape::Sky{});
  EXPECT_EQ(json::to_text(read_agreeing<MaskShape>(R"({"kind":"sky","strength":3})")), R"({"kind":"sky"})");
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["sky"])"), MaskShape::Sky{});
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["background"])"), MaskShape::Background{});
}

TEST(MaskShape, ShapeLevelRefusals) {
  expect_refusals<MaskShape>({
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"strokes":[]})", "missing field `kind`"},
      {"null", "invalid type: null, expected internally tagged enum MaskShape"},
      {R"("sky")", "invalid type: string \"sky\", expected internally tagged enum MaskShape"},
      {"3", "invalid type: integer `3`, expected internally tagged enum MaskShape"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum MaskShape"},
      {R"({"kind":"Sky"})", unknown_kind("Sky")},
      {R"({"kind":"Brush","strokes":[]})", unknown_kind("Brush")},
      {R"({"kind":"colorrange"})", unknown_kind("colorrange")},
      {R"(["ellipse"])", unknown_kind("ellipse")},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"kind":["sky"]})", "invalid type: sequence, expected variant identifier"},
      {R"(["sky",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["subject",{},{}])", "invalid length 2, expected 0 elements in sequence"},
      // The tag is read before the rest is looked at.
      {R"({"rx":"bad","kind":"nope"})", unknown_kind("nope")},
      // Only buffered content takes the kind's index.
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier", {},
       "missing field `samples`"},
      {R"({"kind":13})", "invalid type: integer `13`, expected variant identifier", {},
       "invalid value: integer `13`, expected variant index 0 <= i < 13"},
      {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"([7,1])", "invalid type: integer `7`, expected variant identifier", {},
       "invalid length 1, expected 0 elements in sequence"},
  });
}

TEST(MaskShape, BufferedContentTakesTheKindIndex) {
  auto content = json::parse_content(R"({"kind":3,"samples":[[1,2,3]],"refine":10})").value();
  EXPECT_EQ(json::from_content<MaskShape>(content).value(), (MaskShape::ColorRange{{{1, 2, 3}}, 10}));
  content = json::parse_content(R"([12,"forest"])").value();
  EXPECT_EQ(json::from_content<MaskShape>(content).value(), MaskShape::Landscape{"forest"});
  content = json::parse_content(R"({"kind":7})").value();
  EXPECT_EQ(json::from_content<MaskShape>(content).value(), MaskShape::Sky{});
}

TEST(MaskShape, RepeatedKeysAreRefusedExceptFromATree) {
  struct Case {
    std::string_view document;
    std::string_view error;
    std::optional<MaskShape> from_tree;  // none: the tree's last value is refused
  };
  const Case cases[] = {
      {R"({"kind":"sky","kind":"sky"})", "duplicate field `kind`", MaskShape::Sky{}},
      // A repeated tag is refused before its value is looked at.
      {R"({"kind":"sky","kind":5})", "duplicate field `kind`", std::nullopt},
      {R"({"kind":"radial","center":[0,0],"rx":1,"rx":1,"ry":1,"angle":0,"feather":0,"invert":false})",
       "duplicate field `rx`", MaskShape::Radial{{0, 0}, 1, 1, 0, 0, false}},
      {R"({"kind":"radial","center":[0,0],"rx":1,"rx":"x","ry":1,"angle":0,"feather":0,"invert":false})",
       "duplicate field `rx`", std::nullopt},
      {R"({"kind":"radial","center":[0,0],"rx":1,"rx":2,"ry":1,"angle":0,"feather":0,"invert":false})",
       "duplicate field `rx`", MaskShape::Radial{{0, 0}, 2, 1, 0, 0, false}},
      {R"({"kind":"depthRange","lo":0.2,"lo":0.2,"hi":0.8,"feather":0.05})", "duplicate field `lo`",
       MaskShape::DepthRange{0.2, 0.8, 0.05}},
      {R"({"kind":"object","hint":[],"seg":null,"seg":{"side":1,"data":""}})", "duplicate field `seg`",
       MaskShape::Object{{}, {}, SegMask{1, "", std::nullopt}, {}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document));
    const auto r = read_three<MaskShape>(c.document);
    EXPECT_EQ(testing::error_text(r.text), c.error);
    EXPECT_EQ(testing::error_text(r.buffered), c.error);
    if (!c.from_tree) {
      EXPECT_FALSE(r.tree.has_value());
    } else {
      ASSERT_TRUE(r.tree.has_value()) << r.tree.error().message;
      EXPECT_EQ(*r.tree, *c.from_tree);
    }
  }
}

TEST(MaskShape, DrawnKinds) {
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"linear","start":{"x":0,"y":0.5},"end":{"x":1,"y":0.5}})"),
            (MaskShape::Linear{{0.0, 0.5}, {1.0, 0.5}}));
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["linear",{"x":0,"y":0},{"x":1,"y":1}])"),
            (MaskShape::Linear{{0, 0}, {1, 1}}));
  EXPECT_EQ(read_agreeing<MaskShape>(
                R"({"kind":"radial","center":[0.5,0.5],"rx":1,"ry":0.1,"angle":0,"feather":0,"invert":true,"opacity":50,"name":"x"})"),
            (MaskShape::Radial{{0.5, 0.5}, 1.0, 0.1, 0, 0, true}));
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["radial",[0.1,0.2],0.3,0.4,45,50,false])"),
            (MaskShape::Radial{{0.1, 0.2}, 0.3, 0.4, 45, 50, false}));
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"brush","strokes":[{},[]]})"),
            (MaskShape::Brush{{BrushStroke{}, BrushStroke{}}}));

  constexpr std::string_view radial_rest = R"("ry":1,"angle":0,"feather":0)";
  auto radial = [&](std::string_view center, std::string_view rx, std::string_view invert) {
    std::string s = R"({"kind":"radial")";
    if (!center.empty()) s += ",\"center\":" + std::string(center);
    if (!rx.empty()) s += ",\"rx\":" + std::string(rx);
    s += "," + std::string(radial_rest);
    if (!invert.empty()) s += ",\"invert\":" + std::string(invert);
    return s + "}";
  };
  const std::string rx_string = radial("[0,0]", "\"0.2\"", "false");
  const std::string invert_one = radial("[0,0]", "1", "1");
  const std::string invert_null = radial("[0,0]", "1", "null");
  const std::string no_invert = radial("[0,0]", "1", "");
  const std::string no_rx_no_invert = radial("[0,0]", "", "");
  const std::string capital_center = R"({"kind":"radial","Center":[0,0],"rx":1,"ry":1,"angle":0,"feather":0,"invert":false})";
  expect_refusals<MaskShape>({
      {rx_string, "invalid type: string \"0.2\", expected f64"},
      {invert_one, "invalid type: integer `1`, expected a boolean"},
      {invert_null, "invalid type: null, expected a boolean"},
      {no_invert, "missing field `invert`"},
      {no_rx_no_invert, "missing field `rx`"},
      {capital_center, "missing field `center`"},
      {R"({"kind":"linear"})", "missing field `start`"},
      {R"({"kind":"linear","start":[0,0]})", "missing field `end`"},
      {R"({"kind":"linear","start":{"x":0},"end":[1,1]})", "missing field `y`"},
      {R"({"kind":"linear","start":[0],"end":[1,1]})", "invalid length 1, expected struct Point with 2 elements"},
      {R"({"kind":"linear","start":"a","end":[1,1]})", "invalid type: string \"a\", expected struct Point"},
      {R"({"kind":"brush"})", "missing field `strokes`"},
      {R"({"kind":"brush","strokes":{}})", "invalid type: map, expected a sequence"},
      {R"({"kind":"brush","strokes":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"brush","strokes":[1]})", "invalid type: integer `1`, expected struct BrushStroke"},
      {R"(["linear",{"x":0,"y":0}])", "invalid length 1, expected struct variant MaskShape::Linear with 2 elements"},
      {R"(["linear"])", "invalid length 0, expected struct variant MaskShape::Linear with 2 elements"},
      {R"(["brush"])", "invalid length 0, expected struct variant MaskShape::Brush with 1 element"},
      {R"(["brush",[],[]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["radial",[0,0],1,1,0,0])", "invalid length 5, expected struct variant MaskShape::Radial with 6 elements"},
      {R"(["radial",[0,0],1,1,0,0,true,1])", "invalid length 7, expected 6 elements in sequence"},
  });
}

TEST(MaskShape, RangeKinds) {
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"colorRange","samples":[],"refine":50})"),
            (MaskShape::ColorRange{{}, 50.0}));
  const MaskShape any_order =
      read_agreeing<MaskShape>(R"({"kind":"luminanceRange","hi":0.9,"lo_feather":0.1,"lo":0.2,"hi_feather":0.05})");
  EXPECT_EQ(json::to_text(any_order),
            R"({"kind":"luminanceRange","lo":0.2,"hi":0.9,"lo_feather":0.1,"hi_feather":0.05})");
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"luminanceRange","lo":0,"hi":1,"lo_feather":0,"hi_feather":0,"invert":true})"),
            (MaskShape::LuminanceRange{0, 1, 0, 0}));
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["depthRange",0.2,0.8,0.05])"), (MaskShape::DepthRange{0.2, 0.8, 0.05}));
  // Kept exactly as read: inverted bands, negative widths, large tolerances,
  // more than five samples.
  const std::string odd =
      R"({"kind":"colorRange","samples":[[1,2,3],[4,5,6],[7,8,9],[1,1,1],[2,2,2],[3,3,3]],"refine":250.0})";
  EXPECT_EQ(json::to_text(read_agreeing<MaskShape>(odd)),
            R"({"kind":"colorRange","samples":[[1.0,2.0,3.0],[4.0,5.0,6.0],[7.0,8.0,9.0],[1.0,1.0,1.0],[2.0,2.0,2.0],[3.0,3.0,3.0]],"refine":250.0})");

  expect_refusals<MaskShape>({
      {R"({"kind":"luminanceRange","lo":0,"hi":1,"lo_feather":0})", "missing field `hi_feather`"},
      {R"({"kind":"luminanceRange","lo_feather":0,"hi_feather":0})", "missing field `lo`"},
      {R"({"kind":"colorRange","refine":1})", "missing field `samples`"},
      {R"({"kind":"colorRange","samples":[[1,2]],"refine":1})", "invalid length 2, expected an array of length 3",
       {}, {}},
      {R"({"kind":"colorRange","samples":[[1,2,3,4]],"refine":1})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"colorRange","samples":[],"refine":"50"})", "invalid type: string \"50\", expected f64"},
      {R"({"kind":"colorRange","samples":[{"L":1}],"refine":1})",
       "invalid type: map, expected an array of length 3"},
      {R"(["depthRange",0.2,0.8])", "invalid length 2, expected struct variant MaskShape::DepthRange with 3 elements"},
      {R"(["depthRange",0.2,0.8,0.05,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["colorRange"])", "invalid length 0, expected struct variant MaskShape::ColorRange with 2 elements"},
      {R"(["luminanceRange",1,2,3])",
       "invalid length 3, expected struct variant MaskShape::LuminanceRange with 4 elements"},
  });
}

TEST(MaskShape, ObjectAndPromptKinds) {
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"object","hint":[]})"), MaskShape::Object{});
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"object","hint":[],"seg":null,"exclude":[],"detail":[],"edge":0})"),
            MaskShape::Object{});
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"object","hint":[[0.1,0.2]],"edge":5})"),
            (MaskShape::Object{{{0.1, 0.2}}, {}, std::nullopt, {}, 5.0}));
  EXPECT_EQ(json::to_text(read_agreeing<MaskShape>(R"({"kind":"object","hint":[],"edge":250})")),
            R"({"kind":"object","hint":[],"edge":250.0})");
  EXPECT_EQ(json::to_text(read_agreeing<MaskShape>(R"({"kind":"object","hint":[],"edge":-0.0})")),
            R"({"kind":"object","hint":[]})");
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["object",[[0.5,0.5]]])"), (MaskShape::Object{{{0.5, 0.5}}, {}, {}, {}, 0}));
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["object",[],[],null,[],3])"), (MaskShape::Object{{}, {}, {}, {}, 3}));
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"prompt","text":""})"), MaskShape::Prompt{});
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["prompt","sky",{"side":2,"data":"x"}])"),
            (MaskShape::Prompt{"sky", SegMask{2, "x", {}}, {}, 0}));

  expect_refusals<MaskShape>({
      {R"({"kind":"object","exclude":[],"seg":null,"detail":[],"edge":1})", "missing field `hint`"},
      {R"({"kind":"object","Hint":[]})", "missing field `hint`"},
      {R"({"kind":"object","hint":[],"edge":null})", "invalid type: null, expected f64"},
      {R"({"kind":"object","hint":[],"exclude":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"object","hint":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"object","hint":[],"detail":null})", "invalid type: null, expected a list of segmentations"},
      {R"({"kind":"object","hint":[],"seg":{"side":1}})", "missing field `data`"},
      {R"({"kind":"prompt"})", "missing field `text`"},
      {R"({"kind":"prompt","text":null})", "invalid type: null, expected a string"},
      {R"(["object"])", "invalid length 0, expected struct variant MaskShape::Object with 5 elements"},
      {R"(["object",[],[],null,[],0,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["prompt"])", "invalid length 0, expected struct variant MaskShape::Prompt with 4 elements"},
      {R"(["prompt","a",null,[],0,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["prompt","a",null,[],null])", "invalid type: null, expected f64"},
  });
}

TEST(MaskShape, PeopleAndLandscapeKinds) {
  EXPECT_EQ(read_agreeing<MaskShape>(R"({"kind":"people","person":4294967295,"parts":["HAIR"],"extra":1})"),
            (MaskShape::People{4294967295u, {"HAIR"}}));
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["people",2,["hair"]])"), (MaskShape::People{2, {"hair"}}));
  EXPECT_EQ(read_agreeing<MaskShape>(R"(["landscape","sea"])"), MaskShape::Landscape{"sea"});
  EXPECT_NE(MaskShape(MaskShape::People{1, {"hair"}}), MaskShape(MaskShape::People{1, {"HAIR"}}));
  EXPECT_NE(MaskShape(MaskShape::People{1, {"a", "b"}}), MaskShape(MaskShape::People{1, {"b", "a"}}));

  expect_refusals<MaskShape>({
      {R"({"kind":"people","person":4294967296,"parts":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"people","person":-1,"parts":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"people","person":3.0,"parts":[]})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"kind":"people","person":"3","parts":[]})", "invalid type: string \"3\", expected u32"},
      {R"({"kind":"people","person":3,"parts":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":"people","person":3,"parts":[null]})", "invalid type: null, expected a string"},
      {R"({"kind":"people","person":3,"parts":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"people"})", "missing field `person`"},
      {R"({"kind":"people","person":1})", "missing field `parts`"},
      {R"(["people",2])", "invalid length 1, expected struct variant MaskShape::People with 2 elements"},
      {R"(["people",2,[],0])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"landscape"})", "missing field `class`"},
      {R"({"kind":"landscape","class":null})", "invalid type: null, expected a string"},
      {R"(["landscape"])", "invalid length 0, expected struct variant MaskShape::Landscape with 1 element"},
      {R"(["landscape","a","b"])", "invalid length 2, expected 1 element in sequence"},
  });
}

TEST(MaskShape, EqualityAndCopy) {
  EXPECT_EQ(MaskShape(MaskShape::Subject{}), MaskShape(MaskShape::Subject{}));
  EXPECT_NE(MaskShape(MaskShape::Subject{}), MaskShape(MaskShape::Sky{}));
  EXPECT_NE(MaskShape(MaskShape::ColorRange{}), MaskShape(MaskShape::LuminanceRange{}));
  const MaskShape nan_radial = MaskShape::Radial{{0.5, 0.5}, std::nan(""), 0.1, 0, 0, false};
  const MaskShape copy = nan_radial;
  EXPECT_NE(copy, nan_radial);
  EXPECT_EQ(MaskShape(MaskShape::Object{{}, {}, {}, {}, 0.0}), MaskShape(MaskShape::Object{{}, {}, {}, {}, -0.0}));
  EXPECT_NE(MaskShape(MaskShape::Object{{{0, 1}, {1, 0}}, {}, {}, {}, 0}),
            MaskShape(MaskShape::Object{{{1, 0}, {0, 1}}, {}, {}, {}, 0}));
  EXPECT_NE(MaskShape(MaskShape::ColorRange{{{1, 2, 3}, {4, 5, 6}}, 0}),
            MaskShape(MaskShape::ColorRange{{{4, 5, 6}, {1, 2, 3}}, 0}));
  EXPECT_NE(MaskShape(MaskShape::Object{{}, {}, SegMask{}, {}, 0}), MaskShape(MaskShape::Object{}));

  EXPECT_TRUE(nan_radial.clone() != nan_radial);
  EXPECT_FALSE(nan_radial.eq(nan_radial));
  EXPECT_TRUE(MaskShape(MaskShape::Sky{}).eq(MaskShape::Sky{}));

  // A copy shares nothing with its source.
  MaskShape brush = MaskShape::Brush{{BrushStroke{{{0.1, 0.1}}, 0.1, 0, 0, 0, false, true, {0.5f}}}};
  MaskShape brush_copy = brush.clone();
  brush_copy.as<MaskShape::Brush>()->strokes[0].points.push_back({1, 1});
  EXPECT_EQ(brush.as<MaskShape::Brush>()->strokes[0].points.size(), 1u);
  EXPECT_NE(brush, brush_copy);
}

TEST(MaskShape, DebugTextNamesTheKindAndMembers) {
  EXPECT_EQ(json::debug_text(MaskShape(MaskShape::Sky{})), "Sky");
  EXPECT_EQ(json::debug_text(MaskShape(MaskShape::DepthRange{0.2, 0.8, 0})),
            "DepthRange { lo: 0.2, hi: 0.8, feather: 0.0 }");
}

TEST(MaskShape, TagTableMatchesTheDeclaration) {
  const auto& names = json::internal::alternative_names<MaskShape>();
  ASSERT_EQ(names.size(), MaskShape::kTags.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], MaskShape::kTags[i]);
}

}  // namespace
}  // namespace osprane::develop::settings
