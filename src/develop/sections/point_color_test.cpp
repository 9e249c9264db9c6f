#include "develop/sections/point_color.h"

#include <gtest/gtest.h>

#include <vector>

#include "develop/sections/testing/record_checks.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_errors;
using testing::kReads;
using testing::read_everywhere;

TEST(PointColorJson, ReadsSamplesAndLists) {
  PointColor lum;
  lum.lum = 0.3;
  EXPECT_EQ(read_everywhere<PointColor>("[0.3]"), lum);
  EXPECT_EQ(read_everywhere<PointColor>(R"({"hueShift":40,"satRange":2})"), PointColor{});
  PointColor one;
  one.lum = 1.0;
  EXPECT_EQ(read_everywhere<PointColor>(R"({"lum":1})"), one);
  PointColor wide;
  wide.hue_shift = 250;
  wide.range = -5;
  EXPECT_EQ(read_everywhere<PointColor>(json::to_text(wide)), wide);

  using List = std::vector<PointColor>;
  EXPECT_TRUE(read_everywhere<List>("[]").empty());
  const List two{one, wide};
  EXPECT_EQ(read_everywhere<List>(testing::text_of_every_target(two)), two);
  EXPECT_EQ(read_everywhere<List>(R"([{"lum":1},[0.5,0.1,0,250,0,0,0,-5]])"), two);
}

TEST(PointColorJson, Refusals) {
  expect_errors<PointColor>({
      {R"({"lum":null})", "invalid type: null, expected f64"},
      {R"({"range":1,"range":2})", "duplicate field `range`", kReads},
      {"[1,2,3,4,5,6,7,8,9,10,11,12]", "trailing characters", "invalid length 12, expected fewer elements in array",
       "invalid length 12, expected 11 elements in sequence"},
      {R"("sample")", R"(invalid type: string "sample", expected struct PointColor)"},
  });
  expect_errors<std::vector<PointColor>>({
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {R"([{},{"hue":"0"}])", R"(invalid type: string "0", expected f64)"},
  });
}

TEST(PointColorEquality, ListsCompareInOrder) {
  PointColor a;
  PointColor b;
  b.hue_shift = 10;
  const std::vector<PointColor> ab{a, b};
  const std::vector<PointColor> ba{b, a};
  EXPECT_FALSE(PointColor::slice_eq(ab, ba));
  EXPECT_TRUE(PointColor::slice_eq(ab, std::vector<PointColor>{a, b}));
  EXPECT_NE(ab, std::vector<PointColor>{a});
  PointColor nan;
  nan.variance = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan == nan);
  PointColor negative_zero;
  negative_zero.hue = -0.0;
  EXPECT_EQ(negative_zero, PointColor{});
}

}  // namespace
}  // namespace osprane::develop::settings
