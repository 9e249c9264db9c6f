#include "develop/local/brush_stroke.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/local/mask.h"
#include "develop/local/mask_shape.h"
#include "develop/local/testing/json_paths.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_refusals;
using testing::read_agreeing;
using testing::write_all_targets;

constexpr std::string_view kDefaultStroke =
    R"({"points":[],"size":0.03,"feather":50.0,"flow":100.0,"density":100.0,"erase":false,"auto_mask":false})";

TEST(BrushStroke, DefaultAndShortFormsReadAsTheDefaultStroke) {
  EXPECT_EQ(write_all_targets(BrushStroke{}), kDefaultStroke);
  for (std::string_view doc : {"{}", "[]", R"({"Size":9,"autoMask":true,"opacity":1})"}) {
    EXPECT_EQ(read_agreeing<BrushStroke>(doc), BrushStroke{}) << doc;
  }
}

TEST(BrushStroke, ReadsObjectAndArrayForms) {
  BrushStroke two;
  two.points = {{0.1, 0.2}, {0.3, 0.4}};
  two.size = 0.05;
  EXPECT_EQ(read_agreeing<BrushStroke>(R"({"points":[{"x":0.1,"y":0.2},{"x":0.3,"y":0.4}],"size":0.05})"), two);

  const BrushStroke full = read_agreeing<BrushStroke>(R"([[{"x":0,"y":0}],0.1,0,50,60,true,false,[0.5]])");
  EXPECT_EQ(full, (BrushStroke{{{0, 0}}, 0.1, 0, 50, 60, true, false, {0.5f}}));

  BrushStroke sized;
  sized.size = 0.1;
  EXPECT_EQ(read_agreeing<BrushStroke>(R"([[],0.1])"), sized);
  sized.size = 2.0;
  EXPECT_EQ(read_agreeing<BrushStroke>(R"({"size":2})"), sized);
}

TEST(BrushStroke, Refusals) {
  expect_refusals<BrushStroke>({
      {R"([[{"x":0,"y":0}],0.1,0,50,60,true,false,[0.5],1])", "trailing characters",
       "invalid length 9, expected fewer elements in array", "invalid length 9, expected 8 elements in sequence"},
      {R"({"size":"0.2"})", "invalid type: string \"0.2\", expected f64"},
      {R"({"erase":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"erase":null})", "invalid type: null, expected a boolean"},
      {R"({"points":null})", "invalid type: null, expected a sequence"},
      {R"({"pressure":null})", "invalid type: null, expected a sequence"},
      {R"({"pressure":0.5})", "invalid type: floating point `0.5`, expected a sequence"},
      {R"({"pressure":[null]})", "invalid type: null, expected f32"},
      {R"({"flow":true})", "invalid type: boolean `true`, expected f64"},
      {"null", "invalid type: null, expected struct BrushStroke"},
      {R"("stroke")", "invalid type: string \"stroke\", expected struct BrushStroke"},
      {R"({"size":0.1,"size":0.1})", "duplicate field `size`", "<no error>"},
  });
  // Inside a shape, every path reads the stroke from buffered content.
  constexpr std::string_view nine = R"({"kind":"brush","strokes":[[[],0.1,0,50,60,true,false,[0.5],1]]})";
  expect_refusals<MaskShape>({{nine, "invalid length 9, expected 8 elements in sequence"}});
  const auto tree = testing::read_three<MaskShape>(R"({"kind":"brush","strokes":[{"size":0.1,"size":0.1}]})");
  EXPECT_EQ(testing::error_text(tree.text), "duplicate field `size`");
  ASSERT_TRUE(tree.tree.has_value());
  EXPECT_EQ(tree.tree->as<MaskShape::Brush>()->strokes.at(0).size, 0.1);
}

TEST(BrushStroke, PressureIsWrittenOnlyWhenRecorded) {
  BrushStroke s;
  s.pressure = {0.5f, 1.0f};
  const std::string text = write_all_targets(s);
  EXPECT_TRUE(text.ends_with(R"(,"auto_mask":false,"pressure":[0.5,1.0]})")) << text;
  // A pressure read from text is the nearest single-precision value and
  // writes back with the float's own shortest digits.
  const BrushStroke read = read_agreeing<BrushStroke>(R"({"pressure":[0.1]})");
  ASSERT_EQ(read.pressure.size(), 1u);
  EXPECT_EQ(read.pressure[0], 0.1f);
  EXPECT_TRUE(json::to_text(read).ends_with(R"("pressure":[0.1]})"));
}

TEST(BrushStroke, PressureAt) {
  BrushStroke s;
  for (std::size_t i : {0u, 3u, 1000u}) EXPECT_EQ(s.pressure_at(i), 1.0f);
  s.pressure = {0.2f, 0.8f};
  EXPECT_EQ(s.pressure_at(0), 0.2f);
  EXPECT_EQ(s.pressure_at(1), 0.8f);
  EXPECT_EQ(s.pressure_at(5), 0.8f);
  EXPECT_EQ(s.pressure_at(std::numeric_limits<std::size_t>::max()), 0.8f);
  struct Case {
    float stored;
    float want;
  } cases[] = {{1.5f, 1.0f},
               {-0.3f, 0.0f},
               {std::numeric_limits<float>::quiet_NaN(), 1.0f},
               {std::numeric_limits<float>::infinity(), 1.0f},
               {-std::numeric_limits<float>::infinity(), 0.0f},
               {0.25f, 0.25f}};
  for (const Case& c : cases) {
    s.pressure = {c.stored};
    EXPECT_EQ(s.pressure_at(0), c.want) << c.stored;
  }
}

TEST(BrushStroke, Equality) {
  BrushStroke a;
  a.pressure = {0.1f, 0.2f};
  BrushStroke b = a;
  EXPECT_EQ(a, b);
  b.pressure = {0.2f, 0.1f};
  EXPECT_NE(a, b);
  BrushStroke nan_size;
  nan_size.size = std::nan("");
  const BrushStroke nan_copy = nan_size;
  EXPECT_NE(nan_size, nan_copy);
  BrushStroke neg_zero, pos_zero;
  neg_zero.size = -0.0;
  pos_zero.size = 0.0;
  EXPECT_EQ(neg_zero, pos_zero);
}

TEST(BrushStroke, AppendMovesStrokesInOrder) {
  std::vector<BrushStroke> to(1);
  std::vector<BrushStroke> from(2);
  from[0].size = 1;
  from[1].size = 2;
  append_strokes(to, std::move(from));
  ASSERT_EQ(to.size(), 3u);
  EXPECT_EQ(to[1].size, 1);
  EXPECT_EQ(to[2].size, 2);
  EXPECT_TRUE(from.empty());  // NOLINT: the source is used up by design
}

// Collecting the strokes that follow the photo's content.
TEST(BrushStrokeCollect, KeepsAutoMaskStrokesOfVisibleBrushComponentsInOrder) {
  auto stroke = [](bool auto_mask, double size, bool erase = false) {
    BrushStroke s;
    s.auto_mask = auto_mask;
    s.size = size;
    s.erase = erase;
    return s;
  };
  auto brush = [](std::vector<BrushStroke> strokes, MaskOp op = MaskOp::Add, bool invert = false) {
    MaskComponent c;
    c.op = op;
    c.invert = invert;
    c.shape = MaskShape::Brush{std::move(strokes)};
    return c;
  };
  MaskComponent radial;
  radial.shape = MaskShape::Radial{};

  Mask hidden;
  hidden.visible = false;
  hidden.components = {brush({stroke(true, 9), stroke(true, 9)})};
  Mask first;
  first.components = {radial, brush({stroke(false, 1), stroke(true, 2), stroke(true, 3, true)})};
  Mask second;
  second.invert = true;
  second.components = {brush({stroke(true, 4)}, MaskOp::Subtract, true), brush({stroke(true, 5)}, MaskOp::Intersect)};
  Mask empty;

  const std::vector<Mask> masks = {hidden, first, empty, second};
  const auto got = BrushStroke::collect(masks);
  std::vector<double> sizes;
  for (const BrushStroke* s : got) sizes.push_back(s->size);
  EXPECT_EQ(sizes, (std::vector<double>{2, 3, 4, 5}));
  // The result borrows from the masks.
  EXPECT_EQ(got[0], &masks[1].components[1].shape.as<MaskShape::Brush>()->strokes[1]);

  EXPECT_TRUE(BrushStroke::collect({}).empty());
  EXPECT_TRUE(BrushStroke::collect(std::vector<Mask>{hidden}).empty());
}

}  // namespace
}  // namespace osprane::develop::settings

namespace osprane::develop::settings {
namespace {

TEST(BrushStrokeStored, NonFinitePressuresKeepHowTheStrokePaints) {
  BrushStroke stroke;
  stroke.points = {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}};
  stroke.pressure = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), 0.5f};
  json::WriteOptions stored;
  stored.sanitise_non_finite = true;
  const std::string text = json::to_text(stroke, stored);
  auto back = json::from_text<BrushStroke>(text);
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_EQ(back->pressure, (std::vector<float>{1.0f, 1.0f, 0.0f, 0.5f}));
  for (std::size_t i = 0; i < stroke.points.size(); ++i) {
    EXPECT_EQ(back->pressure_at(i), stroke.pressure_at(i)) << i;
  }
  // The plain form still writes null, which no reader accepts.
  EXPECT_FALSE(json::from_text<BrushStroke>(json::to_text(stroke)).has_value());
}

}  // namespace
}  // namespace osprane::develop::settings
