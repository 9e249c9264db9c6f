#include "geom/geom_json.h"

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/testing/values.h"

namespace osprane::geom {
namespace {

using osprane::testing::kNaN;

// Reads the text on all three paths (text, value tree, buffered content);
// each result is the value or the bare error message.
template <class T>
struct ThreeReads {
  json::Result<T> text, tree, content;
};

template <class T>
ThreeReads<T> read_all(std::string_view text) {
  ThreeReads<T> r{json::from_text<T>(text), std::unexpected(json::Error{}), std::unexpected(json::Error{})};
  if (auto v = json::parse(text)) r.tree = json::from_value<T>(*v);
  if (auto c = json::parse_content(text)) r.content = json::from_content<T>(*c);
  return r;
}

template <class T>
void expect_reads_as(std::string_view text, const T& want) {
  const auto r = read_all<T>(text);
  ASSERT_TRUE(r.text.has_value()) << text << ": " << r.text.error().display();
  ASSERT_TRUE(r.tree.has_value()) << text << ": " << r.tree.error().display();
  ASSERT_TRUE(r.content.has_value()) << text << ": " << r.content.error().display();
  EXPECT_EQ(*r.text, want) << text;
  EXPECT_EQ(*r.tree, want) << text;
  EXPECT_EQ(*r.content, want) << text;
}

template <class T>
void expect_fails(std::string_view text, bool tree_too = true) {
  const auto r = read_all<T>(text);
  EXPECT_FALSE(r.text.has_value()) << text;
  EXPECT_FALSE(r.content.has_value()) << text;
  if (tree_too) {
    EXPECT_FALSE(r.tree.has_value()) << text;
  }
}

TEST(GeomJson, PointForms) {
  expect_reads_as<Point>(R"({"x":1,"y":2})", {1, 2});
  expect_reads_as<Point>(R"({"y":2.5,"x":-1e3})", {-1000, 2.5});
  expect_reads_as<Point>("[1, 2]", {1, 2});
  expect_reads_as<Point>(R"({"x":1,"z":{"deep":[1,2]},"y":2})", {1, 2});
  for (std::string_view bad : {"[1]", "[1,2,3]", "[]", R"({"x":1})", R"({"y":1})", R"({"x":"1","y":2})",
                               R"({"x":null,"y":2})", R"({"x":true,"y":2})", R"({"x":[1],"y":2})", "null",
                               "1", R"("1,2")", "[1,null]"}) {
    expect_fails<Point>(bad);
  }
  // A repeated key fails from text and buffered content; a tree keeps the last.
  const auto twice = read_all<Point>(R"({"x":1,"y":2,"x":3})");
  EXPECT_FALSE(twice.text.has_value());
  EXPECT_FALSE(twice.content.has_value());
  ASSERT_TRUE(twice.tree.has_value());
  EXPECT_EQ(*twice.tree, (Point{3, 2}));
}

TEST(GeomJson, PointWriting) {
  EXPECT_EQ(json::to_text(Point{1, 2.5}), R"({"x":1.0,"y":2.5})");
  EXPECT_EQ(json::to_text(Point{0.1, -0.0}), R"({"x":0.1,"y":-0.0})");
  // A NaN coordinate is written as null and refused on reading.
  const std::string nan_text = json::to_text(Point{kNaN, 1});
  EXPECT_EQ(nan_text, R"({"x":null,"y":1.0})");
  expect_fails<Point>(nan_text);
  // Shortest round-trip digits.
  const Point odd{0.1 + 0.2, 1.0 / 3};
  expect_reads_as<Point>(json::to_text(odd), odd);
  EXPECT_EQ(json::debug_text(Point{1, 2.5}), "Point { x: 1.0, y: 2.5 }");
}

TEST(GeomJson, RectForms) {
  const Rect r{0.1, 0.2, 0.3, 0.5};
  EXPECT_EQ(json::to_text(r), R"({"x0":0.1,"y0":0.2,"x1":0.3,"y1":0.5})");
  expect_reads_as<Rect>(json::to_text(r), r);
  expect_reads_as<Rect>("[0.1,0.2,0.3,0.5]", r);
  expect_reads_as<Rect>(R"({"y1":0.5,"x1":0.3,"y0":0.2,"x0":0.1,"w":7})", r);
  for (std::string_view bad : {"[0.1,0.2,0.3]", "[0.1,0.2,0.3,0.5,0.6]", R"({"x0":0,"y0":0,"x1":1})",
                               R"({"x0":0,"y0":0,"x1":1,"y1":"1"})", "{}"}) {
    expect_fails<Rect>(bad);
  }
  // An in-memory value holds the members sorted by key and reads back.
  const json::Value v = json::to_value(r);
  EXPECT_EQ(json::print(v), R"({"x0":0.1,"x1":0.3,"y0":0.2,"y1":0.5})");
  EXPECT_EQ(json::from_value<Rect>(v).value(), r);
  EXPECT_EQ(json::debug_text(r), "Rect { x0: 0.1, y0: 0.2, x1: 0.3, y1: 0.5 }");
}

TEST(GeomJson, OrientationForms) {
  for (Orientation o : kAllOrientations) {
    const std::string name(orientation_name(o));
    EXPECT_EQ(json::to_text(o), "\"" + name + "\"");
    expect_reads_as<Orientation>("\"" + name + "\"", o);
    expect_reads_as<Orientation>("{\"" + name + "\":null}", o);
    EXPECT_EQ(json::debug_text(o), name);
  }
  for (std::string_view bad : {R"("rotate90")", R"("ROTATE90")", R"(" Rotate90")", "6", R"("6")", "null",
                               R"({"Rotate90":{}})", R"({"Rotate90":1})", R"({"rotate90":null})",
                               R"({"Rotate90":null,"Normal":null})", "{}", R"(["Rotate90"])"}) {
    expect_fails<Orientation>(bad);
  }
  EXPECT_EQ(json::from_text<Orientation>(R"("rotate90")").error().message,
            "unknown variant `rotate90`, expected one of `Normal`, `FlipH`, `Rotate180`, `FlipV`, "
            "`Transpose`, `Rotate90`, `Transverse`, `Rotate270`");
}

TEST(GeomJson, HomographyForms) {
  const Homography id = Homography::identity();
  EXPECT_EQ(json::to_text(id), "[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0]");
  expect_reads_as<Homography>("[1,0,0,0,1,0,0,0,1]", id);
  const Homography h{{1.5, -2, 3e-7, 4, 5, 6, 7, 8, 0.25}};
  expect_reads_as<Homography>(json::to_text(h), h);
  for (std::string_view bad : {"[1,0,0,0,1,0,0,0]", "[1,0,0,0,1,0,0,0,1,0]", "null", "{}",
                               R"({"m":[1,0,0,0,1,0,0,0,1]})", "[1,0,0,0,1,0,0,0,null]", R"([1,0,0,0,1,0,0,0,"1"])"}) {
    expect_fails<Homography>(bad);
  }
  // A non-finite entry is written as null, which reading refuses.
  Homography broken = id;
  broken.m[4] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::to_text(broken), "[1.0,0.0,0.0,0.0,null,0.0,0.0,0.0,1.0]");
  expect_fails<Homography>(json::to_text(broken));
  // An optional homography is null when absent.
  expect_reads_as<std::optional<Homography>>("null", std::nullopt);
  expect_reads_as<std::optional<Homography>>("[1,0,0,0,1,0,0,0,1]", std::optional(id));
  EXPECT_EQ(json::to_text(std::optional<Homography>()), "null");
  EXPECT_EQ(json::debug_text(id), "Homography([1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0])");
}

TEST(GeomJson, CropGeometryForms) {
  const CropGeometry c{{0, 0, 1, 1}, 2.5};
  EXPECT_EQ(json::to_text(c), R"({"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"angle":2.5})");
  expect_reads_as<CropGeometry>(R"({"angle":2.5,"rect":{"x0":0,"y0":0,"x1":1,"y1":1}})", c);
  expect_reads_as<CropGeometry>(R"([{"x0":0,"y0":0,"x1":1,"y1":1},2.5])", c);
  expect_reads_as<CropGeometry>(R"([[0,0,1,1],2.5])", c);
  expect_reads_as<CropGeometry>(R"({"angle":2.5,"aspect":"3:2","rect":[0,0,1,1]})", c);
  for (std::string_view bad : {R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1}})", R"({"angle":2.5})",
                               R"([{"x0":0,"y0":0,"x1":1,"y1":1}])", R"([[0,0,1,1],2.5,0])",
                               R"({"rect":{"x0":0,"y0":0,"x1":1},"angle":2.5})", R"({"rect":[0,0,1,1],"angle":null})",
                               "null", "2.5"}) {
    expect_fails<CropGeometry>(bad);
  }
  CropGeometry nan_angle = c;
  nan_angle.angle = kNaN;
  EXPECT_EQ(json::to_text(nan_angle), R"({"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"angle":null})");
  expect_fails<CropGeometry>(json::to_text(nan_angle));
  EXPECT_EQ(json::print(json::to_value(c)), R"({"angle":2.5,"rect":{"x0":0.0,"x1":1.0,"y0":0.0,"y1":1.0}})");
  EXPECT_EQ(json::debug_text(c), "CropGeometry { rect: Rect { x0: 0.0, y0: 0.0, x1: 1.0, y1: 1.0 }, angle: 2.5 }");
}

TEST(GeomJson, ListsPairsAndOptions) {
  using Pair = std::pair<Point, Point>;
  expect_reads_as<std::optional<Point>>("null", std::nullopt);
  expect_reads_as<std::optional<Point>>("[3,4]", std::optional(Point{3, 4}));
  expect_reads_as<std::vector<Point>>("[]", {});
  expect_reads_as<std::vector<Point>>(R"([{"x":1,"y":2},[3,4]])", {{1, 2}, {3, 4}});
  expect_reads_as<std::vector<Pair>>(R"([[{"x":1,"y":2},{"x":3,"y":4}]])", {{{1, 2}, {3, 4}}});
  expect_fails<std::vector<Pair>>(R"([[{"x":1,"y":2}]])");
  expect_fails<std::vector<Pair>>(R"([[{"x":1,"y":2},{"x":3,"y":4},{"x":5,"y":6}]])");
  expect_fails<std::vector<Point>>(R"([{"x":1,"y":2},null])");
  EXPECT_EQ(json::to_text(std::vector<Pair>{{{1, 2}, {3, 4}}}), R"([[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}]])");
  EXPECT_EQ(json::to_text(std::optional<Point>()), "null");
}

TEST(GeomJson, EveryTargetGetsTheSameBytes) {
  const CropGeometry c{{0.125, 0.2, 0.9, 0.75}, -3.25};
  const Homography h{{1.5, -2, 3e-7, 4, 5, 6, 7, 8, 0.25}};
  const std::string crop_text = json::to_text(c);
  const std::string h_text = json::to_text(h);
  const std::string o_text = json::to_text(Orientation::Transverse);

  base::Fnv crop_hash, h_hash, o_hash;
  json::write_text(crop_hash, c);
  json::write_text(h_hash, h);
  json::write_text(o_hash, Orientation::Transverse);
  EXPECT_EQ(crop_hash.finish(), base::fnv1a64(crop_text));
  EXPECT_EQ(h_hash.finish(), base::fnv1a64(h_text));
  EXPECT_EQ(o_hash.finish(), base::fnv1a64(o_text));

  std::ostringstream stream;
  ASSERT_TRUE(json::write_stream(stream, c).has_value());
  EXPECT_EQ(stream.str(), crop_text);
  // The hash tells crops apart.
  base::Fnv other;
  json::write_text(other, CropGeometry{{0.125, 0.2, 0.9, 0.75}, -3.0});
  EXPECT_NE(other.finish(), crop_hash.finish());
}

}  // namespace
}  // namespace osprane::geom
