#include "json/tagged.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/hash.h"

namespace shapes {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};
struct Brush {
  std::vector<double> strokes;
  bool operator==(const Brush&) const = default;
};
struct Linear {
  Point start;
  Point end;
  bool operator==(const Linear&) const = default;
};
struct Object {
  std::vector<double> hint;
  std::vector<double> exclude;
  double edge = 0.0;
  bool operator==(const Object&) const = default;
};
struct Sky {
  bool operator==(const Sky&) const = default;
};
struct MaskShape : std::variant<Brush, Linear, Object, Sky> {
  using variant::variant;
};
struct Component {
  MaskShape shape;
  bool invert = false;
};

struct Face {
  bool operator==(const Face&) const = default;
};
struct Pet {
  bool operator==(const Pet&) const = default;
};
struct RegionKind : std::variant<Face, Pet, std::string> {
  using variant::variant;
};

}  // namespace shapes

namespace osprane::json {

using namespace shapes;

template <>
struct Describe<Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::make_tuple(field("x", &Point::x).required(), field("y", &Point::y).required());
};
template <>
struct Describe<Brush> {
  static constexpr std::string_view name = "Brush";
  static constexpr auto fields = std::make_tuple(field("strokes", &Brush::strokes).required());
};
template <>
struct Describe<Linear> {
  static constexpr std::string_view name = "Linear";
  static constexpr auto fields =
      std::make_tuple(field("start", &Linear::start).required(), field("end", &Linear::end).required());
};
template <>
struct Describe<Object> {
  static constexpr std::string_view name = "Object";
  static constexpr auto fields = std::make_tuple(
      field("hint", &Object::hint).required(),
      field("exclude", &Object::exclude).skip_if([](const std::vector<double>& v) { return v.empty(); }),
      field("edge", &Object::edge).skip_if_equal(0.0));
};
template <>
struct Describe<Sky> {
  static constexpr std::string_view name = "Sky";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct Describe<MaskShape> {
  static constexpr std::string_view name = "MaskShape";
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives =
      std::make_tuple(alternative<Brush>("brush", "Brush"), alternative<Linear>("linear", "Linear"),
                      alternative<Object>("object", "Object"), alternative<Sky>("sky", "Sky"));
};
template <>
struct Describe<Component> {
  static constexpr std::string_view name = "Component";
  static constexpr auto fields =
      std::make_tuple(field("shape", &Component::shape).required(), field("invert", &Component::invert));
};
template <>
struct Describe<RegionKind> {
  static constexpr std::string_view name = "RegionKind";
  static constexpr auto alternatives = std::make_tuple(alternative<Face>("Face"), alternative<Pet>("Pet"),
                                                       alternative<std::string>("Other"));
};

namespace {

struct Three {
  Result<MaskShape> text, tree, buffered;
};

Three read_all(std::string_view doc) {
  Three r{from_text<MaskShape>(doc), std::unexpected(Error{}), std::unexpected(Error{})};
  r.tree = from_value<MaskShape>(parse(doc).value());
  r.buffered = from_content<MaskShape>(parse_content(doc).value());
  return r;
}

TEST(InternallyTagged, WritesTagFirstThenFields) {
  EXPECT_EQ(to_text(MaskShape(Linear{{0, 0}, {1, 0.5}})),
            R"({"kind":"linear","start":{"x":0.0,"y":0.0},"end":{"x":1.0,"y":0.5}})");
  EXPECT_EQ(to_text(MaskShape(Sky{})), R"({"kind":"sky"})");
  EXPECT_EQ(to_text(MaskShape(Object{})), R"({"kind":"object","hint":[]})");
  EXPECT_EQ(to_text(MaskShape(Object{{1}, {2}, 3})), R"({"kind":"object","hint":[1.0],"exclude":[2.0],"edge":3.0})");
  // The tree lists the members sorted.
  EXPECT_EQ(print(to_value(MaskShape(Linear{{0, 0}, {1, 0.5}}))),
            R"({"end":{"x":1.0,"y":0.5},"kind":"linear","start":{"x":0.0,"y":0.0}})");
  const MaskShape s = Linear{{0.25, -0.0}, {1e21, 1e-7}};
  base::Fnv hasher;
  write_text(hasher, s);
  EXPECT_EQ(hasher.finish(), base::fnv1a64(to_text(s)));
  EXPECT_EQ(debug_text(s), "Linear { start: Point { x: 0.25, y: -0.0 }, end: Point { x: 1e21, y: 1e-7 } }");
  EXPECT_EQ(debug_text(MaskShape(Sky{})), "Sky");
}

TEST(InternallyTagged, ReadsOnEveryPath) {
  const MaskShape linear = Linear{{0, 0}, {1, 1}};
  for (std::string_view doc : {
           R"({"kind":"linear","start":{"x":0,"y":0},"end":{"x":1,"y":1}})",
           R"({"start":{"x":0,"y":0},"end":{"x":1,"y":1},"kind":"linear"})",
           R"({"start":{"x":0,"y":0},"kind":"linear","other":[1,2],"end":[1,1]})",
           R"(["linear",{"x":0,"y":0},{"x":1,"y":1}])",
       }) {
    Three r = read_all(doc);
    ASSERT_TRUE(r.text.has_value()) << doc << r.text.error().display();
    ASSERT_TRUE(r.tree.has_value()) << doc << r.tree.error().display();
    ASSERT_TRUE(r.buffered.has_value()) << doc << r.buffered.error().display();
    EXPECT_EQ(*r.text, linear);
    EXPECT_EQ(*r.tree, linear);
    EXPECT_EQ(*r.buffered, linear);
  }
  for (std::string_view doc : {R"({"kind":"sky","strength":3})", R"(["sky"])", R"({"kind":"sky"})"}) {
    Three r = read_all(doc);
    EXPECT_EQ(r.text.value(), MaskShape(Sky{})) << doc;
    EXPECT_EQ(r.tree.value(), MaskShape(Sky{})) << doc;
    EXPECT_EQ(r.buffered.value(), MaskShape(Sky{})) << doc;
    EXPECT_EQ(to_text(*r.text), R"({"kind":"sky"})");
  }
  // Array form of a kind with one required member: the rest take defaults.
  EXPECT_EQ(from_text<MaskShape>(R"(["object",[1,2]])").value(), MaskShape(Object{{1, 2}, {}, 0}));
}

TEST(InternallyTagged, ErrorTexts) {
  struct Case {
    std::string_view doc;
    std::string_view text;
    std::string_view tree;
    std::string_view buffered;
  };
  const std::string_view unknown = "unknown variant `Sky`, expected one of `brush`, `linear`, `object`, `sky`";
  const Case cases[] = {
      {"{}", "missing field `kind` at line 1 column 2", "missing field `kind`", "missing field `kind`"},
      {"[]", "missing field `kind` at line 1 column 2", "missing field `kind`", "missing field `kind`"},
      {R"({"kind":"Sky"})", "unknown variant `Sky`, expected one of `brush`, `linear`, `object`, `sky` at line 1 column 13",
       unknown, unknown},
      {R"("sky")", "invalid type: string \"sky\", expected internally tagged enum MaskShape at line 1 column 5",
       "invalid type: string \"sky\", expected internally tagged enum MaskShape",
       "invalid type: string \"sky\", expected internally tagged enum MaskShape"},
      {"null", "invalid type: null, expected internally tagged enum MaskShape at line 1 column 4",
       "invalid type: null, expected internally tagged enum MaskShape",
       "invalid type: null, expected internally tagged enum MaskShape"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12",
       "invalid type: null, expected variant identifier", "invalid type: null, expected variant identifier"},
      {R"(["sky",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 9",
       "invalid length 1, expected 0 elements in sequence", "invalid length 1, expected 0 elements in sequence"},
      {R"(["linear",{"x":0,"y":0}])",
       "invalid length 1, expected struct variant MaskShape::Linear with 2 elements at line 1 column 24",
       "invalid length 1, expected struct variant MaskShape::Linear with 2 elements",
       "invalid length 1, expected struct variant MaskShape::Linear with 2 elements"},
      {R"(["object"])", "invalid length 0, expected struct variant MaskShape::Object with 3 elements at line 1 column 10",
       "invalid length 0, expected struct variant MaskShape::Object with 3 elements",
       "invalid length 0, expected struct variant MaskShape::Object with 3 elements"},
      {R"(["brush",[],[]])", "invalid length 2, expected 1 element in sequence at line 1 column 15",
       "invalid length 2, expected 1 element in sequence", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"linear","start":{"x":0,"y":0}})", "missing field `end` at line 1 column 39", "missing field `end`",
       "missing field `end`"},
      {R"({"kind":"linear","start":{"x":0,"y":0},"start":1})", "duplicate field `start` at line 1 column 49",
       "invalid type: integer `1`, expected struct Point", "duplicate field `start`"},
  };
  for (const Case& c : cases) {
    Three r = read_all(c.doc);
    ASSERT_FALSE(r.text.has_value()) << c.doc;
    ASSERT_FALSE(r.tree.has_value()) << c.doc;
    ASSERT_FALSE(r.buffered.has_value()) << c.doc;
    EXPECT_EQ(r.text.error().display(), c.text) << c.doc;
    EXPECT_EQ(r.tree.error().display(), c.tree) << c.doc;
    EXPECT_EQ(r.buffered.error().display(), c.buffered) << c.doc;
  }
}

TEST(InternallyTagged, RepeatedTagAndIndexTagsDifferByPath) {
  const std::string_view twice = R"({"kind":"sky","kind":"sky"})";
  EXPECT_EQ(from_text<MaskShape>(twice).error().display(), "duplicate field `kind` at line 1 column 20");
  EXPECT_EQ(from_content<MaskShape>(parse_content(twice).value()).error().display(), "duplicate field `kind`");
  EXPECT_EQ(from_value<MaskShape>(parse(twice).value()).value(), MaskShape(Sky{}));
  // Only buffered content takes the variant's index as its tag.
  const std::string_view index = R"({"kind":3})";
  EXPECT_EQ(from_text<MaskShape>(index).error().display(),
            "invalid type: integer `3`, expected variant identifier at line 1 column 9");
  EXPECT_EQ(from_value<MaskShape>(parse(index).value()).error().display(),
            "invalid type: integer `3`, expected variant identifier");
  EXPECT_EQ(from_content<MaskShape>(parse_content(index).value()).value(), MaskShape(Sky{}));
  EXPECT_EQ(from_content<MaskShape>(parse_content(R"({"kind":4})").value()).error().display(),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(from_content<MaskShape>(parse_content(R"({"kind":-1})").value()).error().display(),
            "invalid type: integer `-1`, expected variant identifier");
}

TEST(InternallyTagged, InsideARecord) {
  EXPECT_EQ(from_text<Component>(R"({"invert":true})").error().display(), "missing field `shape` at line 1 column 15");
  auto c = from_text<Component>(R"({"shape":{"kind":"brush","strokes":[1]},"invert":true})").value();
  EXPECT_EQ(c.shape, MaskShape(Brush{{1}}));
  EXPECT_EQ(to_text(c), R"({"shape":{"kind":"brush","strokes":[1.0]},"invert":true})");
  // An error inside the held-back members is placed after the shape.
  EXPECT_EQ(from_text<Component>(R"({"shape":{"kind":"brush"},"invert":true})").error().display(),
            "missing field `strokes` at line 1 column 25");
}

TEST(ExternallyTagged, WritesNamesAndOneMemberObjects) {
  EXPECT_EQ(to_text(RegionKind(Face{})), R"("Face")");
  EXPECT_EQ(to_text(RegionKind(std::string("Animal"))), R"({"Other":"Animal"})");
  EXPECT_EQ(debug_text(RegionKind(std::string("Animal"))), R"(Other("Animal"))");
  EXPECT_EQ(debug_text(RegionKind(Pet{})), "Pet");
  EXPECT_EQ(print(to_value(RegionKind(std::string("x")))), R"({"Other":"x"})");
}

TEST(ExternallyTagged, ReadsAndRefuses) {
  struct Case {
    std::string_view doc;
    std::string_view text;  // empty: accepted
    std::string_view tree;
    std::string_view buffered;
  };
  const Case cases[] = {
      {R"("Pet")", "", "", ""},
      {R"({"Pet":null})", "", "", ""},
      {R"({"Other":"x"})", "", "", ""},
      {R"({"Pet":{}})", "invalid type: map, expected unit at line 1 column 7", "invalid type: map, expected unit", ""},
      {R"("Other")", "invalid type: unit variant, expected newtype variant at line 1 column 7",
       "invalid type: unit variant, expected newtype variant", "invalid type: unit variant, expected newtype variant"},
      {R"({"Other":null})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string", "invalid type: null, expected a string"},
      {R"({"Face":1})", "invalid type: integer `1`, expected unit at line 1 column 9",
       "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"("Dog")", "unknown variant `Dog`, expected one of `Face`, `Pet`, `Other` at line 1 column 5",
       "unknown variant `Dog`, expected one of `Face`, `Pet`, `Other`",
       "unknown variant `Dog`, expected one of `Face`, `Pet`, `Other`"},
      {"1", "expected value at line 1 column 1", "invalid type: integer `1`, expected string or map",
       "invalid type: integer `1`, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"Face":null,"Pet":null})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
  };
  for (const Case& c : cases) {
    auto text = from_text<RegionKind>(c.doc);
    auto tree = from_value<RegionKind>(parse(c.doc).value());
    auto buffered = from_content<RegionKind>(parse_content(c.doc).value());
    EXPECT_EQ(text ? std::string() : text.error().display(), c.text) << c.doc;
    EXPECT_EQ(tree ? std::string() : tree.error().display(), c.tree) << c.doc;
    EXPECT_EQ(buffered ? std::string() : buffered.error().display(), c.buffered) << c.doc;
  }
  EXPECT_EQ(from_text<RegionKind>(R"({"Other":"Animal"})").value(), RegionKind(std::string("Animal")));
}

}  // namespace
}  // namespace osprane::json
