#include "develop/embedded_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "base/hash.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

EmbeddedWarpStage stage_with(double seed) {
  EmbeddedWarpStage s;
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t i = 0; i < 19; ++i) s.planes[row][i] = seed + static_cast<double>(row * 19 + i) / 8;
  }
  s.center = {0.25, 0.5};
  s.radius = 0.75;
  s.reciprocal = true;
  return s;
}

EmbeddedLens full_lens() {
  EmbeddedLens lens;
  EmbeddedWarp warp;
  warp.planes = {{{1, 0.5, -0.25, 0.125, 0.001, -0.002}, {1, 0, 0, 0, 0, 0}, {2, 3, 4, 5, 6, 7}}};
  warp.center = {0.5, 0.4};
  warp.radius = 0.6;
  lens.warp = warp;
  lens.vignette = EmbeddedVignette{{0.1, -0.2, 0.3, -0.4, 0.5}, {0.5, 0.5}, 0.7};
  lens.stages[1] = stage_with(1.0);
  return lens;
}

std::string stage_json(double seed) { return json::to_text(stage_with(seed)); }

TEST(EmbeddedLens, EmptyRecordReadsAndWrites) {
  for (const char* text : {"{}", "[]", R"({"other":[1,{"x":2}]})"}) {
    auto lens = json::from_text<EmbeddedLens>(text);
    ASSERT_TRUE(lens.has_value()) << text << ": " << lens.error().display();
    EXPECT_EQ(*lens, EmbeddedLens{});
    EXPECT_FALSE(lens->has_stages());
  }
  EXPECT_EQ(json::to_text(EmbeddedLens{}), R"({"warp":null,"vignette":null,"stages":[null,null,null]})");
  EXPECT_EQ(to_debug_text(EmbeddedLens{}), "EmbeddedLens { warp: None, vignette: None, stages: [None, None, None] }");
}

TEST(EmbeddedLens, WritesEveryKeyInOrder) {
  EmbeddedLens lens;
  lens.vignette = EmbeddedVignette{{0, 0.5, -1, 1e16, 2.5e-7}, {0.5, 0.5}, 1};
  EXPECT_EQ(json::to_text(lens),
            R"({"warp":null,"vignette":{"k":[0.0,0.5,-1.0,1e+16,2.5e-7],"center":{"x":0.5,"y":0.5},"radius":1.0},)"
            R"("stages":[null,null,null]})");
}

TEST(EmbeddedLens, RoundTripsOnTextAndBufferedPaths) {
  const EmbeddedLens lens = full_lens();
  const std::string text = json::to_text(lens);
  auto from_text = json::from_text<EmbeddedLens>(text);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().display();
  EXPECT_EQ(*from_text, lens);
  auto content = json::parse_content(text);
  ASSERT_TRUE(content.has_value());
  auto from_content = json::from_content<EmbeddedLens>(*content);
  ASSERT_TRUE(from_content.has_value()) << from_content.error().display();
  EXPECT_EQ(*from_content, lens);
  // The array forms read too.
  auto array_form = json::from_text<EmbeddedLens>("[null, null, [null, " + stage_json(1.0) + ", null]]");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().display();
  EXPECT_EQ(array_form->stages[1], lens.stages[1]);
}

TEST(EmbeddedLens, EveryWriterTargetGetsTheSameBytes) {
  const EmbeddedLens lens = full_lens();
  const std::string text = json::to_text(lens);
  std::ostringstream stream;
  ASSERT_TRUE(json::write_stream(stream, lens).has_value());
  EXPECT_EQ(stream.str(), text);
  base::Fnv hasher;
  json::write_text(hasher, lens);
  EXPECT_EQ(hasher.finish(), base::fnv1a64(text));
  // The value tree holds the same record (keys sorted).
  EXPECT_EQ(json::print(json::to_value(lens)).substr(0, 10), R"({"stages":)");
}

TEST(EmbeddedLens, ReadErrors) {
  struct Case {
    std::string text;
    std::string error;  // the start of the display text
  };
  const std::string stage = stage_json(0.0);
  const Case cases[] = {
      {R"({"stages":[null,null]})", "invalid length 2, expected an array of length 3"},
      {R"({"stages":[null,null,null,null]})", ""},
      {R"({"stages":null})", "invalid type: null, expected an array of length 3"},
      {"null", "invalid type: null, expected struct EmbeddedLens"},
      {"[null,null,[null,null,null],null]", "trailing characters"},
      {R"({"stages":[{"planes":[],"center":{"x":0,"y":0},"radius":1},null,null]})",
       "invalid length 0, expected an array of length 3"},
      {R"({"stages":[[[],{"x":0,"y":0},1],null,null]})", "invalid length 0, expected an array of length 3"},
      {R"({"stages":[[)" + json::to_text(stage_with(0).planes) + R"(,{"x":0,"y":0},1],null,null]})",
       "invalid length 3, expected struct EmbeddedWarpStage with 4 elements"},
      {R"({"warp":{"planes":[[1,0,0,0,0,0],[1,0,0,0,0,0],[1,0,0,0,0,0,0]],"center":[0,0],"radius":1}})", ""},
      {R"({"warp":{"planes":[[1,0,0,0,0],[1,0,0,0,0,0],[1,0,0,0,0,0]],"center":[0,0],"radius":1}})",
       "invalid length 5, expected an array of length 6"},
      {R"({"warp":{"center":[0,0],"radius":1}})", "missing field `planes`"},
      {R"({"warp":[[[1,0,0,0,0,0],[1,0,0,0,0,0],[1,0,0,0,0,0]],[0,0]]})",
       "invalid length 2, expected struct EmbeddedWarp with 3 elements"},
      {R"({"warp":true})", "invalid type: boolean `true`, expected struct EmbeddedWarp"},
      {R"({"vignette":{"k":[0,0,0,0,0],"center":{"x":0},"radius":1}})", "missing field `y`"},
      {R"({"vignette":{"k":[0,0,0,0],"center":{"x":0,"y":0},"radius":1}})",
       "invalid length 4, expected an array of length 5"},
      {R"({"vignette":{"k":[0,0,0,0,null],"center":{"x":0,"y":0},"radius":1}})", "invalid type: null, expected f64"},
      {R"({"vignette":[[0,0,0,0,0],[0,0]]})", "invalid length 2, expected struct EmbeddedVignette with 3 elements"},
      {R"({"warp":null,"warp":null})", "duplicate field `warp`"},
  };
  for (const Case& c : cases) {
    auto lens = json::from_text<EmbeddedLens>(c.text);
    ASSERT_FALSE(lens.has_value()) << c.text;
    EXPECT_TRUE(lens.error().display().starts_with(c.error)) << c.text << " -> " << lens.error().display();
    // The buffered path refuses the same documents (when they parse).
    if (auto content = json::parse_content(c.text)) {
      EXPECT_FALSE(json::from_content<EmbeddedLens>(*content).has_value()) << c.text;
    }
  }
  // A stage without `reciprocal`.
  std::string no_flag = stage;
  no_flag.erase(no_flag.find(",\"reciprocal\""));
  no_flag += "}";
  auto missing = json::from_text<EmbeddedLens>("{\"stages\":[" + no_flag + ",null,null]}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().display().starts_with("missing field `reciprocal`")) << missing.error().display();
  // A stage row of 18 numbers.
  EmbeddedWarpStage s = stage_with(0);
  std::string rows = json::to_text(s.planes);
  rows.replace(rows.find("[0.0,"), 5, "[");
  auto short_stage_row = json::from_text<EmbeddedLens>(R"({"stages":[{"planes":)" + rows +
                                                       R"(,"center":[0,0],"radius":1,"reciprocal":false},null,null]})");
  ASSERT_FALSE(short_stage_row.has_value());
  EXPECT_TRUE(short_stage_row.error().display().starts_with("invalid length 18, expected an array of length 19"))
      << short_stage_row.error().display();
}

TEST(EmbeddedLens, HasStagesAndTextForm) {
  EmbeddedLens lens;
  lens.stages[2] = stage_with(0.5);
  EXPECT_TRUE(lens.has_stages());
  const std::string text = to_debug_text(lens);
  EXPECT_TRUE(
      text.starts_with("EmbeddedLens { warp: None, vignette: None, stages: [None, None, Some(EmbeddedWarpStage "
                       "{ planes: [[0.5, 0.625,"))
      << text;
  EXPECT_NE(text.find("center: Point { x: 0.25, y: 0.5 }, radius: 0.75, reciprocal: true }"), std::string::npos);
  const std::string json_text = json::to_text(lens);
  EXPECT_TRUE(json_text.starts_with(R"({"warp":null,"vignette":null,"stages":[null,null,{"planes":)")) << json_text;
  // Records that differ anywhere give different text, at full precision.
  EmbeddedLens other = lens;
  other.stages[2]->planes[1][7] = std::nextafter(other.stages[2]->planes[1][7], 100.0);
  EXPECT_NE(to_debug_text(other), text);
}

TEST(EmbeddedLens, Equality) {
  const EmbeddedLens a = full_lens();
  EmbeddedLens b = a;
  EXPECT_EQ(a, b);
  b.stages[1]->reciprocal = false;
  EXPECT_NE(a, b);
  b = a;
  b.stages[1].reset();
  EXPECT_NE(a, b);
  b = a;
  b.warp->planes[0][1] = 0.0;
  EmbeddedLens c = a;
  c.warp->planes[0][1] = -0.0;
  EXPECT_EQ(b, c);
  c.vignette->k[3] = NAN;
  EXPECT_FALSE(c == c);
  EXPECT_TRUE(stages_equal(a.stages.data(), a.stages.data(), 3));
  EXPECT_FALSE(stages_equal(a.stages.data(), EmbeddedLens{}.stages.data(), 3));
  auto boxed = EmbeddedLens::box_new(a);
  EXPECT_EQ(*boxed, a);
}

TEST(EmbeddedLens, TurningAStage) {
  EmbeddedWarpStage s = stage_with(0);
  for (auto& row : s.planes) {
    row[15] = 0.003;  // along y
    row[16] = 0.007;  // along x
  }
  const std::optional<EmbeddedWarpStage> stage = s;

  auto rotated = reorient_stage(stage, 400, 300, geom::Orientation::Rotate90, 300, 400, 1.0);
  ASSERT_TRUE(rotated.has_value());
  EXPECT_NEAR(rotated->center.x, 0.5, 1e-12);
  EXPECT_NEAR(rotated->center.y, 0.25, 1e-12);
  EXPECT_EQ(rotated->radius, s.radius);
  EXPECT_EQ(rotated->reciprocal, s.reciprocal);
  for (std::size_t row = 0; row < 3; ++row) {
    EXPECT_NEAR(rotated->planes[row][16], -0.003, 1e-12);
    EXPECT_NEAR(rotated->planes[row][15], 0.007, 1e-12);
    for (std::size_t i : {0u, 7u, 14u, 17u, 18u}) EXPECT_EQ(rotated->planes[row][i], s.planes[row][i]);
  }

  auto mirrored = reorient_stage(stage, 400, 300, geom::Orientation::FlipH, 400, 300, 1.0);
  ASSERT_TRUE(mirrored.has_value());
  EXPECT_NEAR(mirrored->center.x, 0.75, 1e-12);
  EXPECT_NEAR(mirrored->center.y, 0.5, 1e-12);
  for (const auto& row : mirrored->planes) {
    EXPECT_NEAR(row[16], -0.007, 1e-12);
    EXPECT_NEAR(row[15], 0.003, 1e-12);
  }

  auto same = reorient_stage(stage, 400, 300, geom::Orientation::Normal, 400, 300, 2.0);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->radius, 1.5);
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t i = 0; i < 19; ++i) EXPECT_NEAR(same->planes[row][i], s.planes[row][i], 1e-12);
  }
  EXPECT_FALSE(reorient_stage(std::nullopt, 400, 300, geom::Orientation::Rotate90, 300, 400, 1.0).has_value());
}

TEST(EmbeddedLens, TurningAPointFollowsEveryOrientation) {
  // (10, 20) in a 400 × 300 image.
  struct Case {
    geom::Orientation o;
    geom::Point p;
  };
  const Case cases[] = {
      {geom::Orientation::Normal, {10, 20}},       {geom::Orientation::FlipH, {390, 20}},
      {geom::Orientation::Rotate180, {390, 280}},  {geom::Orientation::FlipV, {10, 280}},
      {geom::Orientation::Transpose, {20, 10}},    {geom::Orientation::Rotate90, {280, 10}},
      {geom::Orientation::Transverse, {280, 390}}, {geom::Orientation::Rotate270, {20, 390}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(turn_pixel_point({10, 20}, 400, 300, c.o), c.p) << geom::orientation_name(c.o);
  }
}

}  // namespace
}  // namespace osprane::develop::settings
