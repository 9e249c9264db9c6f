#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/record.h"
#include "json/text_reader.h"
#include "json/value.h"

namespace osprane::json {
namespace {

TEST(ValueTree, NumbersKeepTheirKind) {
  auto v = parse(R"([0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808,
                    -9223372036854775809, -0, 1.0, 1e2, 1e-999, -1e-999, 5e-324, 2.4e-324,
                    1.7976931348623158e308, 0.1])")
               .value();
  const auto& a = *v.if_array();
  EXPECT_EQ(*a[0].if_u64(), 0u);
  EXPECT_EQ(*a[1].if_u64(), 18446744073709551615u);
  EXPECT_EQ(*a[2].if_f64(), 18446744073709551616.0);
  EXPECT_EQ(*a[3].if_i64(), -1);
  EXPECT_EQ(*a[4].if_i64(), INT64_MIN);
  EXPECT_EQ(*a[5].if_f64(), -9223372036854775809.0);
  ASSERT_NE(a[6].if_f64(), nullptr);
  EXPECT_TRUE(std::signbit(*a[6].if_f64()));
  EXPECT_EQ(a[7].kind(), Kind::Float);
  EXPECT_EQ(a[8].kind(), Kind::Float);
  EXPECT_EQ(*a[9].if_f64(), 0.0);
  EXPECT_TRUE(std::signbit(*a[10].if_f64()));
  EXPECT_EQ(*a[11].if_f64(), 5e-324);
  EXPECT_EQ(*a[12].if_f64(), 0.0);
  EXPECT_EQ(*a[13].if_f64(), 1.7976931348623157e308);
  EXPECT_EQ(*a[14].if_f64(), 0.1);
  EXPECT_EQ(print(v), "[0,18446744073709551615,1.8446744073709552e+19,-1,-9223372036854775808,"
                      "-9.223372036854776e+18,-0.0,1.0,100.0,0.0,-0.0,5e-324,0.0,1.7976931348623157e+308,0.1]");
}

TEST(ValueTree, KeysSortedByBytesLastDuplicateWins) {
  auto v = parse(R"({"b":1,"a":2,"B":3,"é":4,"a":5,"":6})").value();
  EXPECT_EQ(print(v), R"({"":6,"B":3,"a":5,"b":1,"é":4})");
  // Buffered content keeps document order and every repeated key.
  auto c = parse_content(R"({"b":1,"a":2,"a":5})").value();
  EXPECT_EQ(print(c), R"({"b":1,"a":2,"a":5})");
  EXPECT_EQ(c.if_object()->size(), 3u);
  EXPECT_EQ(print(to_value(c)), R"({"a":5,"b":1})");
}

TEST(ValueTree, StringEscapesDecode) {
  auto v = parse(R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\", "plain é"])").value();
  EXPECT_EQ(*(*v.if_array())[0].if_string(), "é😀/\b\f\n\r\t\"\\");
  EXPECT_EQ(*(*v.if_array())[1].if_string(), "plain é");
  EXPECT_EQ(print(v), "[\"é😀/\\b\\f\\n\\r\\t\\\"\\\\\",\"plain é\"]");
}

TEST(ValueTree, AccessorsAndBuilding) {
  Value v;
  v["name"] = "x";
  v["list"].push_back(1);
  v["list"].push_back(-2);
  v["list"].push_back(0.5);
  v.insert("nan", std::nan(""));
  EXPECT_EQ(print(v), R"({"list":[1,-2,0.5],"name":"x","nan":null})");
  EXPECT_EQ(v.find("name")->if_string()->size(), 1u);
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ((*v.find("list")->if_array())[1].as_i64(), -2);
  EXPECT_EQ((*v.find("list")->if_array())[1].as_u64(), std::nullopt);
  EXPECT_EQ((*v.find("list")->if_array())[0].as_f64(), 1.0);
  EXPECT_EQ(print_pretty(v), "{\n  \"list\": [\n    1,\n    -2,\n    0.5\n  ],\n  \"name\": \"x\",\n  \"nan\": null\n}");
  EXPECT_EQ(describe(Value("a\"b")), R"(string "a\"b")");
  EXPECT_EQ(describe(Value(true)), "boolean `true`");
  EXPECT_EQ(describe(Value(1e21)), "floating point `1e21`");
  EXPECT_EQ(describe(Value::array()), "sequence");
  EXPECT_EQ(describe(Value::object()), "map");
}

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(Nesting, DeeperThan128IsRefusedOnEveryPath) {
  EXPECT_TRUE(parse(nested(128)).has_value());
  EXPECT_TRUE(parse_content(nested(128)).has_value());
  EXPECT_EQ(parse(nested(129)).error().display(), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_content(nested(129)).error().display(), "recursion limit exceeded at line 1 column 129");
  // Objects count too.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += R"({"a":)";
  objects += "1" + std::string(129, '}');
  EXPECT_EQ(parse(objects).error().display(), "recursion limit exceeded at line 1 column 641");
  // A huge depth cannot exhaust the stack.
  EXPECT_EQ(parse(nested(1'000'000)).error().display(), "recursion limit exceeded at line 1 column 129");
}

struct Tiny {
  double a = 0.0;
  bool operator==(const Tiny&) const = default;
};

}  // namespace

template <>
struct Describe<Tiny> {
  static constexpr std::string_view name = "Tiny";
  static constexpr auto fields = std::make_tuple(field("a", &Tiny::a));
};

namespace {

TEST(Nesting, UnknownValuesAreSkippedWithoutRecursionWithinTheLimit) {
  // The record is one level; an unknown member may nest 127 more.
  EXPECT_EQ(from_text<Tiny>(R"({"x":)" + nested(127) + R"(,"a":2})").value().a, 2.0);
  auto deep = from_text<Tiny>(R"({"x":)" + nested(128) + "}");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 133");
  auto very_deep = from_text<Tiny>(R"({"x":)" + nested(500'000) + "}");
  EXPECT_EQ(very_deep.error().message, "recursion limit exceeded");
  // Skipped values must still be well-formed.
  EXPECT_EQ(from_text<Tiny>(R"({"x":[1,{"y":[true,nul]}]})").error().display(),
            "expected ident at line 1 column 23");
  EXPECT_EQ(from_text<Tiny>(R"({"x":[1,{"y" 2}]})").error().display(), "expected `:` at line 1 column 14");
  EXPECT_EQ(from_text<Tiny>(R"({"x":{"a":1,},"a":1})").error().display(), "trailing comma at line 1 column 13");
  EXPECT_EQ(from_text<Tiny>(R"({"x":[1 2]})").error().display(), "expected `,` or `]` at line 1 column 9");
  // A skipped value is any JSON: strings with escapes, numbers, literals.
  EXPECT_EQ(from_text<Tiny>(R"({"x":["\"]}",-1.5e3,null,false,{}],"a":3})").value().a, 3.0);
}

}  // namespace
}  // namespace osprane::json
