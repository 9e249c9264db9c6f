#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "base/hash.h"
#include "meta/region_json.h"

namespace osprane::meta {
namespace {

Region animal() {
  return Region{geom::Rect{0.1, 0.2, 0.3, 0.4}, RegionKind::other("Animal"), std::nullopt, std::string("left")};
}

TEST(RegionJson, WritesMembersInDeclarationOrderOnEverySink) {
  const std::string expected =
      R"({"rect":{"x0":0.1,"y0":0.2,"x1":0.3,"y1":0.4},"kind":{"Other":"Animal"},"name":null,"description":"left"})";
  EXPECT_EQ(json::to_text(animal()), expected);
  std::ostringstream stream;
  ASSERT_TRUE(json::write_stream(stream, animal()).has_value());
  EXPECT_EQ(stream.str(), expected);
  base::Fnv hasher;
  json::write_text(hasher, animal());
  EXPECT_EQ(hasher.finish(), base::fnv1a64(expected));
  // The value tree holds members sorted by key.
  EXPECT_EQ(json::print(json::to_value(animal())).substr(0, 30), R"({"description":"left","kind":{)");
}

TEST(RegionJson, KindsWriteAsNamesOrOtherObject) {
  struct Case {
    RegionKind kind;
    std::string_view text;
  };
  const Case cases[] = {{RegionKind::face(), R"("Face")"},
                        {RegionKind::pet(), R"("Pet")"},
                        {RegionKind::focus(), R"("Focus")"},
                        {RegionKind::bar_code(), R"("BarCode")"},
                        {RegionKind::other(""), R"({"Other":""})"}};
  for (const Case& c : cases) {
    EXPECT_EQ(json::to_text(c.kind), c.text);
    auto back = json::from_text<RegionKind>(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.kind);
    auto from_tree = json::from_value<RegionKind>(json::parse(c.text).value());
    ASSERT_TRUE(from_tree.has_value()) << c.text;
    EXPECT_EQ(*from_tree, c.kind);
  }
  EXPECT_EQ(json::from_text<RegionKind>(R"({"Face":null})").value(), RegionKind::face());
}

TEST(RegionJson, ReadsEveryAcceptedForm) {
  const Region plain{geom::Rect{0, 0, 1, 1}, RegionKind::face(), std::nullopt, std::nullopt};
  const std::string_view same[] = {
      R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"Face"})",
      R"({"kind":"Face","name":null,"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"rotation":3})",
      R"([{"x0":0,"y0":0,"x1":1,"y1":1},"Face",null,null])",
  };
  for (std::string_view text : same) {
    auto r = json::from_text<Region>(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().display();
    EXPECT_EQ(*r, plain) << text;
    auto c = json::from_content<Region>(json::parse_content(text).value());
    ASSERT_TRUE(c.has_value()) << text;
    EXPECT_EQ(*c, plain);
    auto v = json::from_value<Region>(json::parse(text).value());
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, plain);
  }
}

TEST(RegionJson, RefusesBadForms) {
  const std::string_view bad[] = {
      R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"face"})",
      R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"Other"})",
      R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1}})",
      R"({"kind":"Face"})",
      R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"Face","name":"a","name":"b"})",
      R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"Face","name":3})",
      R"([{"x0":0,"y0":0,"x1":1,"y1":1},"Face"])",
      R"({"rect":{"x0":0,"y0":0,"x1":1},"kind":"Face"})",
  };
  for (std::string_view text : bad) {
    EXPECT_FALSE(json::from_text<Region>(text).has_value()) << text;
    EXPECT_FALSE(json::from_content<Region>(json::parse_content(text).value()).has_value()) << text;
  }
  EXPECT_EQ(json::from_text<Region>(R"({"kind":"Face"})").error().display(), "missing field `rect` at line 1 column 15");
}

TEST(RegionJson, EqualityFollowsTheFields) {
  Region a = animal();
  EXPECT_EQ(a, animal());
  Region b = a;
  b.kind = RegionKind::other("animal");
  EXPECT_NE(a, b);
  b = a;
  b.name = "";
  EXPECT_NE(a, b);
  b = a;
  b.rect.x0 = std::nan("");
  EXPECT_NE(b, b);
  EXPECT_EQ(std::vector<Region>{a}, std::vector<Region>{animal()});
}

TEST(FocusPointJson, WritesOnlyPresentWords) {
  FocusPoint p{geom::Rect{0.1, 0.2, 0.3, 0.4}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(p), R"({"rect":{"x0":0.1,"y0":0.2,"x1":0.3,"y1":0.4}})");
  EXPECT_EQ(json::from_text<FocusPoint>(json::to_text(p)).value(), p);
  p.mode = "AF-C";
  p.tracking = "Lock On AF";
  EXPECT_EQ(json::to_text(p), R"({"rect":{"x0":0.1,"y0":0.2,"x1":0.3,"y1":0.4},"mode":"AF-C","tracking":"Lock On AF"})");
  EXPECT_EQ(json::print(json::to_value(p)).substr(0, 17), R"({"mode":"AF-C","r)");
  EXPECT_EQ(json::to_text(std::optional<FocusPoint>{}), "null");
}

TEST(FocusPointJson, ReadsObjectsAndShortArrays) {
  auto only_rect = json::from_text<FocusPoint>(R"([{"x0":0.1,"y0":0.2,"x1":0.3,"y1":0.4}])");
  ASSERT_TRUE(only_rect.has_value());
  EXPECT_FALSE(only_rect->mode.has_value());
  auto two = json::from_text<FocusPoint>(R"([{"x0":0,"y0":0,"x1":1,"y1":1},"AF-S"])");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->mode, "AF-S");
  auto with_null = json::from_text<FocusPoint>(R"({"mode":null,"extra":[1],"rect":{"x0":0,"y0":0,"x1":1,"y1":1}})");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_FALSE(with_null->mode.has_value());
  EXPECT_EQ(json::from_text<FocusPoint>(R"({"mode":"AF-S"})").error().display(),
            "missing field `rect` at line 1 column 15");
}

// A NaN or infinite coordinate must not make a stored record unreadable:
// the sanitising writer stores the field's default instead of null.
TEST(RegionJson, NonFiniteCoordinatesStayReadableWhenSanitised) {
  Region r = animal();
  r.rect.x1 = std::numeric_limits<double>::infinity();
  FocusPoint p{geom::Rect{std::nan(""), 0.2, 0.3, 0.4}, std::string("AF-S"), std::nullopt, std::nullopt};
  EXPECT_FALSE(json::from_text<Region>(json::to_text(r)).has_value());
  json::WriteOptions options;
  options.sanitise_non_finite = true;
  auto region_back = json::from_text<Region>(json::to_text(r, options));
  ASSERT_TRUE(region_back.has_value());
  EXPECT_EQ(region_back->rect.x1, 0.0);
  EXPECT_EQ(region_back->kind, r.kind);
  auto point_back = json::from_text<std::vector<FocusPoint>>(json::to_text(std::vector<FocusPoint>{p}, options));
  ASSERT_TRUE(point_back.has_value());
  EXPECT_EQ((*point_back)[0].rect.x0, 0.0);
  EXPECT_EQ((*point_back)[0].mode, "AF-S");
}

}  // namespace
}  // namespace osprane::meta
