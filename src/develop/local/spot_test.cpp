#include "develop/local/spot.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "develop/local/testing/json_paths.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_refusals;
using testing::read_agreeing;
using testing::write_all_targets;

constexpr std::string_view kDefaultSpot =
    R"({"mode":"remove","points":[],"size":0.02,"feather":50.0,"opacity":100.0,"source_offset":null})";

TEST(Spot, DefaultSpot) {
  EXPECT_EQ(write_all_targets(Spot{}), kDefaultSpot);
  for (std::string_view doc : {"{}", "[]", R"({"source_offset":null,"radius":4,"id":{"a":1}})"}) {
    const Spot s = read_agreeing<Spot>(doc);
    EXPECT_EQ(s, Spot{}) << doc;
    EXPECT_EQ(json::to_text(s), kDefaultSpot);
  }
}

TEST(Spot, ReadsAndWrites) {
  const Spot s{SpotMode::Clone, {{0.25, 0.5}, {0.3, 0.5}}, 1.0, 0, 80, geom::Point{-0.1, 0.05}};
  const std::string text = write_all_targets(s);
  EXPECT_EQ(text, R"({"mode":"clone","points":[{"x":0.25,"y":0.5},{"x":0.3,"y":0.5}],"size":1.0,"feather":0.0,)"
                  R"("opacity":80.0,"source_offset":{"x":-0.1,"y":0.05}})");
  EXPECT_EQ(read_agreeing<Spot>(
                R"({"source_offset":[-0.1,0.05],"opacity":80,"feather":0,"size":1,"points":[[0.25,0.5],[0.3,0.5]],"mode":{"clone":null}})"),
            s);
  EXPECT_EQ(json::print(json::to_value(Spot{})),
            R"({"feather":50.0,"mode":"remove","opacity":100.0,"points":[],"size":0.02,"source_offset":null})");

  Spot fill;
  fill.mode = SpotMode::Fill;
  EXPECT_EQ(read_agreeing<Spot>(R"(["fill"])"), fill);
  Spot clone;
  clone.mode = SpotMode::Clone;
  clone.points = {{0.1, 0.2}};
  clone.size = 0.05;
  EXPECT_EQ(read_agreeing<Spot>(R"(["clone",[[0.1,0.2]],0.05])"), clone);
  EXPECT_EQ(read_agreeing<Spot>(R"({"mode":"heal"})").mode, SpotMode::Heal);
  // Kept exactly as read.
  const Spot odd = read_agreeing<Spot>(R"({"size":-1,"feather":250,"opacity":1e300})");
  EXPECT_EQ(odd.size, -1);
  EXPECT_EQ(odd.feather, 250);
  EXPECT_EQ(odd.opacity, 1e300);
}

TEST(Spot, Refusals) {
  expect_refusals<Spot>({
      {R"({"mode":"Heal"})", "unknown variant `Heal`, expected one of `remove`, `heal`, `clone`, `fill`"},
      {R"({"mode":{"clone":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"mode":3})", "expected value", "invalid type: integer `3`, expected string or map",
       "invalid type: integer `3`, expected string or map"},
      {R"({"mode":null})", "expected value", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {R"({"size":null})", "invalid type: null, expected f64"},
      {R"({"size":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"points":{}})", "invalid type: map, expected a sequence"},
      {R"({"points":[1]})", "invalid type: integer `1`, expected struct Point"},
      {R"({"points":[{"x":1}]})", "missing field `y`"},
      {R"({"points":[{"y":1}]})", "missing field `x`"},
      {R"({"source_offset":true})", "invalid type: boolean `true`, expected struct Point"},
      {R"({"opacity":1,"opacity":1})", "duplicate field `opacity`", "<no error>"},
      {R"(["remove",[],1,2,3,null,7])", "trailing characters", "invalid length 7, expected fewer elements in array",
       "invalid length 7, expected 6 elements in sequence"},
      {"5", "invalid type: integer `5`, expected struct Spot"},
  });
  // The buffered reader also takes an empty object in place of the null.
  EXPECT_EQ(json::from_content<Spot>(json::parse_content(R"({"mode":{"fill":{}}})").value()).value().mode,
            SpotMode::Fill);
}

TEST(Spot, EqualityAndDebugText) {
  Spot a, b;
  a.points = {{0, 0}, {1, 1}};
  b.points = {{1, 1}, {0, 0}};
  EXPECT_NE(a, b);
  a.points = b.points;
  a.opacity = 0.0;
  b.opacity = -0.0;
  EXPECT_EQ(a, b);
  a.size = std::nan("");
  EXPECT_NE(a, a);
  b.source_offset = geom::Point{0, 0};
  Spot c = b;
  c.source_offset.reset();
  EXPECT_NE(b, c);

  // The debug text tells apart any two spot lists that differ.
  Spot p, q;
  q.feather = 50.000000000000007;
  EXPECT_NE(json::debug_text(std::vector<Spot>{p}), json::debug_text(std::vector<Spot>{q}));
  EXPECT_EQ(json::debug_text(Spot{}),
            "Spot { mode: Remove, points: [], size: 0.02, feather: 50.0, opacity: 100.0, source_offset: None }");
}

}  // namespace
}  // namespace osprane::develop::settings
