#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "json/record.h"

namespace fixture {

enum class Treatment { Color, Bw };
enum class Three { A, B, C };
enum class One { Only };

struct Profile {
  std::string name = "Adobe Color";
  double amount = 1.0;
  bool operator==(const Profile&) const = default;
};

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

struct Hdr {
  bool on = false;
  double headroom = 4.0;
  bool operator==(const Hdr&) const = default;
};

// Accepts any JSON value; a value it cannot use reads as the default.
struct ProcessVersion {
  std::uint32_t v = 2;
  bool operator==(const ProcessVersion&) const = default;
};

struct ProcessVersionCodec {
  static osprane::json::Status read(const osprane::json::Content& c, ProcessVersion& out) {
    const std::uint64_t* u = c.if_u64();
    out.v = (u != nullptr && *u >= 1 && *u <= 3) ? static_cast<std::uint32_t>(*u) : 2;
    return {};
  }
  template <class W>
  static void write(W& w, const ProcessVersion& p) { w.u64(p.v); }
  static void debug(std::string& out, const ProcessVersion& p) { out += std::to_string(p.v); }
};

struct Settings {
  std::uint32_t version = 1;
  ProcessVersion process;
  Profile profile;
  Treatment treatment = Treatment::Color;
  double exposure = 0.0;
  float gain = 1.0f;
  std::vector<Point> points;
  std::optional<double> limit;
  std::array<double, 3> rgb{0.0, 0.0, 0.0};
  Hdr hdr;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  Three three = Three::A;
  std::map<std::string, double> extra;
  std::pair<double, std::string> pair{0.0, ""};
  bool operator==(const Settings&) const = default;
};

struct Strict {
  double x = 0.0;
  std::string name;
  bool operator==(const Strict&) const = default;
};

struct OneEnum {
  One one = One::Only;
  Three three = Three::A;
  bool operator==(const OneEnum&) const = default;
};

}  // namespace fixture

namespace osprane::json {

template <>
struct Describe<fixture::Treatment> {
  static constexpr std::string_view name = "Treatment";
  static constexpr std::array variants = {variant(fixture::Treatment::Color, "color", "Color"),
                                          variant(fixture::Treatment::Bw, "bw", "Bw")};
};
template <>
struct Describe<fixture::Three> {
  static constexpr std::string_view name = "Three";
  static constexpr std::array variants = {variant(fixture::Three::A, "a"), variant(fixture::Three::B, "b"),
                                          variant(fixture::Three::C, "c")};
};
template <>
struct Describe<fixture::One> {
  static constexpr std::string_view name = "One";
  static constexpr std::array variants = {variant(fixture::One::Only, "only")};
};
template <>
struct Describe<fixture::Profile> {
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields =
      std::make_tuple(field("name", &fixture::Profile::name), field("amount", &fixture::Profile::amount));
};
template <>
struct Describe<fixture::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields =
      std::make_tuple(field("x", &fixture::Point::x).required(), field("y", &fixture::Point::y).required());
};
template <>
struct Describe<fixture::Hdr> {
  static constexpr std::string_view name = "Hdr";
  static constexpr auto fields =
      std::make_tuple(field("on", &fixture::Hdr::on), field("headroom", &fixture::Hdr::headroom));
};
template <>
struct Describe<fixture::Settings> {
  using S = fixture::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::make_tuple(
      field("version", &S::version),
      field("process", &S::process)
          .with_codec<fixture::ProcessVersionCodec>()
          .skip_if([](const fixture::ProcessVersion& p) { return p.v == 1; })
          .when_missing(fixture::ProcessVersion{1}),
      field("profile", &S::profile),
      field("treatment", &S::treatment),
      field("exposure", &S::exposure),
      field("gain", &S::gain),
      field("points", &S::points),
      field("limit", &S::limit),
      field("rgb", &S::rgb),
      field("hdr", &S::hdr).skip_if_default(),
      field("u8", &S::u8),
      field("u16", &S::u16),
      field("i32", &S::i32),
      field("i64", &S::i64),
      field("u64", &S::u64),
      field("three", &S::three),
      field("extra", &S::extra),
      field("pair", &S::pair));
};
template <>
struct Describe<fixture::Strict> {
  static constexpr std::string_view name = "Strict";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("x", &fixture::Strict::x), field("name", &fixture::Strict::name).required());
};
template <>
struct Describe<fixture::OneEnum> {
  static constexpr std::string_view name = "OneEnum";
  static constexpr auto fields =
      std::make_tuple(field("one", &fixture::OneEnum::one), field("three", &fixture::OneEnum::three));
};

namespace {

using fixture::Settings;

struct PathResults {
  Result<Settings> text;
  Result<Settings> tree;
  Result<Settings> buffered;
};

template <class T = Settings>
PathResults read_all(std::string_view text) {
  PathResults r{from_text<T>(text), std::unexpected(Error{}), std::unexpected(Error{})};
  auto tree = parse(text);
  auto content = parse_content(text);
  EXPECT_EQ(tree.has_value(), content.has_value()) << text;
  if (tree) r.tree = from_value<T>(*tree);
  else r.tree = std::unexpected(tree.error());
  if (content) r.buffered = from_content<T>(*content);
  else r.buffered = std::unexpected(content.error());
  return r;
}

Settings defaults_read() {
  Settings s;
  s.process.v = 1;
  return s;
}

TEST(RecordPaths, AcceptAndRefuseTheSameDocuments) {
  const std::string_view accepted[] = {
      "{}",
      "[]",
      " { } ",
      R"({"exposure":1})",
      R"({"exposure":-2.5e-3,"gain":0.1,"version":7})",
      R"({"Light":{"exposure":1},"pointColor":[]})",
      R"({"brightness":[1,{"light":null}]})",
      R"({"profile":{"name":"B&W","amount":0.5}})",
      R"({"profile":["Mono"]})",
      R"({"profile":[]})",
      R"({"treatment":"bw"})",
      R"({"treatment":{"bw":null}})",
      R"({"points":[{"x":1,"y":2},[3,4]]})",
      R"({"limit":null})",
      R"({"limit":3})",
      R"({"rgb":[1,2,3]})",
      R"({"hdr":{"on":true}})",
      R"({"u8":255,"u16":65535,"i32":-2147483648,"i64":-9223372036854775808,"u64":18446744073709551615})",
      R"({"three":"c","extra":{"b":1,"a":2}})",
      R"({"pair":[1.5,"x"]})",
      R"({"process":"anything"})",
      R"({"process":[1,2,{"x":null}]})",
      R"({"process":3})",
      R"([3])",
      R"([3, 1, {"name":"x"}])",
      R"([1,2,{},"bw",1.0,2.0,[],null,[0,0,0],{},0,0,0,0,0,"a",{},[0,""]])",
  };
  for (std::string_view doc : accepted) {
    PathResults r = read_all(doc);
    ASSERT_TRUE(r.text.has_value()) << doc << ": " << r.text.error().display();
    ASSERT_TRUE(r.tree.has_value()) << doc << ": " << r.tree.error().display();
    ASSERT_TRUE(r.buffered.has_value()) << doc << ": " << r.buffered.error().display();
    EXPECT_EQ(*r.text, *r.tree) << doc;
    EXPECT_EQ(*r.text, *r.buffered) << doc;
  }
  const std::string_view refused[] = {
      "null",
      "1",
      "\"x\"",
      "true",
      R"({"profile":null})",
      R"({"version":1.0})",
      R"({"version":-1})",
      R"({"version":4294967296})",
      R"({"version":"1"})",
      R"({"exposure":null})",
      R"({"exposure":"1"})",
      R"({"exposure":true})",
      R"({"gain":[]})",
      R"({"treatment":"BW"})",
      R"({"treatment":null})",
      R"({"treatment":{}})",
      R"({"treatment":{"bw":null,"color":null}})",
      R"({"treatment":{"bw":1}})",
      R"({"treatment":1})",
      R"({"points":null})",
      R"({"points":[{"x":1}]})",
      R"({"points":[[1]]})",
      R"({"points":[[1,2,3]]})",
      R"({"limit":"x"})",
      R"({"rgb":[1,2]})",
      R"({"rgb":[1,2,3,4]})",
      R"({"rgb":null})",
      R"({"u8":256})",
      R"({"u16":-1})",
      R"({"i32":2147483648})",
      R"({"i64":9223372036854775808})",
      R"({"u64":18446744073709551616})",
      R"({"u64":1e3})",
      R"({"three":"d"})",
      R"({"extra":[]})",
      R"({"extra":{"a":"x"}})",
      R"({"pair":[1]})",
      R"({"pair":[1,"x",2]})",
      R"({"hdr":{"on":0}})",
      R"({"profile":{"amount":null}})",
      R"([1,2,{},"bw",1.0,2.0,[],null,[0,0,0],{},0,0,0,0,0,"a",{},[0,""],null])",
      R"([null])",
      R"({"exposure":1e999})",
      R"({"exposure":1,})",
  };
  for (std::string_view doc : refused) {
    PathResults r = read_all(doc);
    EXPECT_FALSE(r.text.has_value()) << doc;
    EXPECT_FALSE(r.tree.has_value()) << doc;
    EXPECT_FALSE(r.buffered.has_value()) << doc;
  }
}

TEST(RecordPaths, EmptyObjectAndArrayReadAsDefaultWithMissingKeyValue) {
  for (std::string_view doc : {"{}", "[]"}) {
    PathResults r = read_all(doc);
    EXPECT_EQ(r.text.value(), defaults_read());
    EXPECT_EQ(r.tree.value(), defaults_read());
    EXPECT_EQ(r.buffered.value(), defaults_read());
  }
  // Array form: element i is field i; the rest default.
  Settings three = from_text<Settings>(R"([5, 3, ["Mono", 0.25]])").value();
  Settings expected = defaults_read();
  expected.version = 5;
  expected.process.v = 3;
  expected.profile = {"Mono", 0.25};
  EXPECT_EQ(three, expected);
}

TEST(RecordPaths, ErrorTextsPerPath) {
  struct Case {
    std::string_view doc;
    std::string_view text;      // with position
    std::string_view tree;      // parsed value tree
    std::string_view buffered;  // buffered content
  };
  const Case cases[] = {
      {R"({"profile":null})", "invalid type: null, expected struct Profile at line 1 column 15",
       "invalid type: null, expected struct Profile", "invalid type: null, expected struct Profile"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14",
       "invalid type: floating point `1.0`, expected u32", "invalid type: floating point `1.0`, expected u32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u32"},
      {R"({"version":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 14",
       "invalid type: string \"7\", expected u32", "invalid type: string \"7\", expected u32"},
      {R"({"exposure":[]})", "invalid type: sequence, expected f64 at line 1 column 12",
       "invalid type: sequence, expected f64", "invalid type: sequence, expected f64"},
      {R"({"hdr":{"on":{}}})", "invalid type: map, expected a boolean at line 1 column 13",
       "invalid type: map, expected a boolean", "invalid type: map, expected a boolean"},
      {R"({"treatment":"BW"})", "unknown variant `BW`, expected `color` or `bw` at line 1 column 17",
       "unknown variant `BW`, expected `color` or `bw`", "unknown variant `BW`, expected `color` or `bw`"},
      {R"({"three":"d"})", "unknown variant `d`, expected one of `a`, `b`, `c` at line 1 column 12",
       "unknown variant `d`, expected one of `a`, `b`, `c`", "unknown variant `d`, expected one of `a`, `b`, `c`"},
      {R"({"treatment":null})", "expected value at line 1 column 14", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {R"({"treatment":{}})", "expected value at line 1 column 15",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"({"treatment":{"bw":null,"color":null}})", "expected value at line 1 column 23",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"({"treatment":{"bw":1}})", "invalid type: integer `1`, expected unit at line 1 column 20",
       "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"({"treatment":{"x":null}})", "unknown variant `x`, expected `color` or `bw` at line 1 column 17",
       "unknown variant `x`, expected `color` or `bw`", "unknown variant `x`, expected `color` or `bw`"},
      {R"({"points":[{"x":1}]})", "missing field `y` at line 1 column 18", "missing field `y`", "missing field `y`"},
      {R"({"points":[[1]]})", "invalid length 1, expected struct Point with 2 elements at line 1 column 14",
       "invalid length 1, expected struct Point with 2 elements",
       "invalid length 1, expected struct Point with 2 elements"},
      {R"({"points":[[1,2,3]]})", "trailing characters at line 1 column 17",
       "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence"},
      {R"({"rgb":[1,2]})", "invalid length 2, expected an array of length 3 at line 1 column 12",
       "invalid length 2, expected an array of length 3", "invalid length 2, expected an array of length 3"},
      {R"({"rgb":[1,2,3,4]})", "trailing characters at line 1 column 15",
       "invalid length 4, expected fewer elements in array", "invalid length 4, expected 3 elements in sequence"},
      {R"({"pair":[1]})", "invalid length 1, expected a tuple of size 2 at line 1 column 11",
       "invalid length 1, expected a tuple of size 2", "invalid length 1, expected a tuple of size 2"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9",
       "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 18",
       "invalid value: integer `-2147483649`, expected i32", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"u64":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 9",
       "invalid type: floating point `-0.0`, expected u64", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"extra":{"a":true}})", "invalid type: boolean `true`, expected f64 at line 1 column 18",
       "invalid type: boolean `true`, expected f64", "invalid type: boolean `true`, expected f64"},
      {"[1,2,{},\"bw\",1.0,2.0,[],null,[0,0,0],{},0,0,0,0,0,\"a\",{},[0,\"\"],null]",
       "trailing characters at line 1 column 65", "invalid length 19, expected fewer elements in array",
       "invalid length 19, expected 18 elements in sequence"},
  };
  for (const Case& c : cases) {
    PathResults r = read_all(c.doc);
    ASSERT_FALSE(r.text.has_value()) << c.doc;
    ASSERT_FALSE(r.tree.has_value()) << c.doc;
    ASSERT_FALSE(r.buffered.has_value()) << c.doc;
    EXPECT_EQ(r.text.error().display(), c.text) << c.doc;
    EXPECT_EQ(r.tree.error().display(), c.tree) << c.doc;
    EXPECT_EQ(r.buffered.error().display(), c.buffered) << c.doc;
  }
}

TEST(RecordPaths, EnumerationForms) {
  using fixture::One;
  using fixture::OneEnum;
  using fixture::Three;
  EXPECT_EQ(from_text<OneEnum>(R"({"one":"only"})").value().one, One::Only);
  EXPECT_EQ(from_text<OneEnum>(R"({"one":"x"})").error().message, "unknown variant `x`, expected `only`");
  EXPECT_EQ(from_text<OneEnum>(R"({"three":{"b":null}})").value().three, Three::B);
  EXPECT_EQ(from_text<OneEnum>(R"({"three": { "b" : null } })").value().three, Three::B);
  // An empty object stands for null only in buffered content.
  const std::string_view empty_payload = R"({"three":{"c":{}}})";
  EXPECT_EQ(from_content<OneEnum>(parse_content(empty_payload).value()).value().three, Three::C);
  EXPECT_EQ(from_value<OneEnum>(parse(empty_payload).value()).error().message,
            "invalid type: map, expected unit");
  EXPECT_EQ(from_text<OneEnum>(empty_payload).error().display(),
            "invalid type: map, expected unit at line 1 column 14");
  // Written as the plain name.
  OneEnum v;
  v.three = Three::C;
  EXPECT_EQ(to_text(v), R"({"one":"only","three":"c"})");
  EXPECT_EQ(enum_name(Three::B), "b");
  EXPECT_EQ(enum_from_name<Three>("c"), Three::C);
  EXPECT_EQ(enum_from_name<Three>("C"), std::nullopt);
}

TEST(RecordPaths, DuplicateKeysPerPath) {
  const std::string_view twice = R"({"profile":{},"profile":{}})";
  EXPECT_EQ(from_text<Settings>(twice).error().display(), "duplicate field `profile` at line 1 column 23");
  EXPECT_EQ(from_content<Settings>(parse_content(twice).value()).error().display(), "duplicate field `profile`");
  EXPECT_EQ(from_value<Settings>(parse(twice).value()).value(), defaults_read());
  // Even when the first value was null and the second is the error.
  EXPECT_EQ(from_text<Settings>(R"({"limit":null,"limit":1})").error().message, "duplicate field `limit`");
  // Nested.
  EXPECT_EQ(from_text<Settings>(R"({"profile":{"amount":1,"amount":1}})").error().display(),
            "duplicate field `amount` at line 1 column 31");
  // Unknown keys may repeat.
  EXPECT_TRUE(from_text<Settings>(R"({"x":1,"x":2})").has_value());
}

TEST(RecordPaths, RequiredFieldsAndUnknownFieldRefusal) {
  using fixture::Strict;
  EXPECT_EQ(from_text<Strict>(R"({"name":"a","x":2})").value(), (Strict{2.0, "a"}));
  EXPECT_EQ(from_text<Strict>(R"({"x":2})").error().display(), "missing field `name` at line 1 column 7");
  EXPECT_EQ(from_text<Strict>(R"({"x":2,"colour":1})").error().display(),
            "unknown field `colour`, expected `x` or `name` at line 1 column 15");
  EXPECT_EQ(from_value<Strict>(parse(R"({"colour":1})").value()).error().display(),
            "unknown field `colour`, expected `x` or `name`");
  EXPECT_EQ(from_text<Strict>("[]").error().display(),
            "invalid length 1, expected struct Strict with 2 elements at line 1 column 2");
  EXPECT_EQ(from_text<Strict>("[1, \"n\"]").value(), (Strict{1.0, "n"}));
}

TEST(RecordWriter, LeftOutFieldsAndForms) {
  Settings s = defaults_read();
  // process 1 and the default hdr are left out.
  const std::string text = to_text(s);
  EXPECT_EQ(text,
            R"({"version":1,"profile":{"name":"Adobe Color","amount":1.0},"treatment":"color","exposure":0.0,)"
            R"("gain":1.0,"points":[],"limit":null,"rgb":[0.0,0.0,0.0],"u8":0,"u16":0,"i32":0,"i64":0,"u64":0,)"
            R"("three":"a","extra":{},"pair":[0.0,""]})");
  s.process.v = 2;
  s.hdr.on = true;
  s.i64 = INT64_MIN;
  s.u64 = UINT64_MAX;
  s.extra = {{"b", 1.0}, {"a", -0.0}};
  const std::string more = to_text(s);
  EXPECT_NE(more.find(R"("process":2,)"), std::string::npos);
  EXPECT_NE(more.find(R"("hdr":{"on":true,"headroom":4.0})"), std::string::npos);
  EXPECT_NE(more.find(R"("i64":-9223372036854775808,"u64":18446744073709551615)"), std::string::npos);
  EXPECT_NE(more.find(R"("extra":{"a":-0.0,"b":1.0})"), std::string::npos);
  EXPECT_EQ(from_text<Settings>(more).value(), s);
}

TEST(RecordWriter, TreeTargetSortsKeysAndReadsBack) {
  Settings s = defaults_read();
  s.exposure = std::nan("");
  Value v = to_value(s);
  const std::string printed = print(v);
  EXPECT_EQ(printed.substr(0, 39), R"({"exposure":null,"extra":{},"gain":1.0,)");
  EXPECT_LT(printed.find("\"i32\""), printed.find("\"i64\""));
  EXPECT_EQ(v.find("u64")->kind(), Kind::UInt);
  EXPECT_EQ(v.find("i32")->kind(), Kind::UInt);  // a non-negative signed integer
  s.i32 = -3;
  EXPECT_EQ(to_value(s).find("i32")->kind(), Kind::Int);
  s.exposure = 0.5;
  EXPECT_EQ(from_value<Settings>(to_value(s)).value(), s);
}

TEST(RecordWriter, DebugText) {
  fixture::Point p{1.0, -0.0};
  EXPECT_EQ(debug_text(p), "Point { x: 1.0, y: -0.0 }");
  Settings s = defaults_read();
  s.limit = 1e-5;
  s.points = {{1e16, 2.5}};
  const std::string d = debug_text(s);
  EXPECT_EQ(d.substr(0, 96),
            "Settings { version: 1, process: 1, profile: Profile { name: \"Adobe Color\", amount: 1.0 }, treatm");
  EXPECT_NE(d.find("treatment: Color, exposure: 0.0, gain: 1.0, points: [Point { x: 1e16, y: 2.5 }], "
                   "limit: Some(1e-5), rgb: [0.0, 0.0, 0.0], hdr: Hdr { on: false, headroom: 4.0 }"),
            std::string::npos);
  EXPECT_NE(d.find("extra: {}, pair: (0.0, \"\") }"), std::string::npos);
}

TEST(RecordWriter, StreamTargetsReportOutputErrors) {
  Settings s = defaults_read();
  std::ostringstream ok;
  ASSERT_TRUE(write_stream(ok, s).has_value());
  EXPECT_EQ(ok.str(), to_text(s));
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  auto r = write_stream(broken, s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().display(), "failed to write JSON output");
  if (std::FILE* full = std::fopen("/dev/full", "w")) {
    auto f = write_file(full, s);
    std::fclose(full);
    EXPECT_FALSE(f.has_value());
  }
  std::FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  ASSERT_TRUE(write_file(tmp, s).has_value());
  std::rewind(tmp);
  std::string back(4096, '\0');
  back.resize(std::fread(back.data(), 1, back.size(), tmp));
  std::fclose(tmp);
  EXPECT_EQ(back, to_text(s));
}

TEST(RecordCodecs, SharedCopiesReadAndWriteLikeTheValue) {
  auto shared = from_text<std::shared_ptr<const fixture::Profile>>(R"({"name":"x"})").value();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->name, "x");
  EXPECT_EQ(to_text(shared), R"({"name":"x","amount":1.0})");
  std::optional<std::shared_ptr<const fixture::Profile>> none;
  EXPECT_EQ(to_text(none), "null");
}

// ---- Generated records ---------------------------------------------------

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  double number() {
    switch (rng_() % 8) {
      case 0: return -0.0;
      case 1: return 0.0;
      case 2: return std::ldexp(static_cast<double>(rng_() % 1000) + 1, 900 + static_cast<int>(rng_() % 100));
      case 3: return std::ldexp(static_cast<double>(rng_() % 1000) + 1, -1070 + static_cast<int>(rng_() % 40));
      case 4: return static_cast<double>(static_cast<std::int64_t>(rng_() % 2000) - 1000);
      case 5: return static_cast<double>(rng_() % 100000) / 100.0;
      default: {
        double d = std::bit_cast<double>(rng_());
        return std::isfinite(d) ? d : 1.0;
      }
    }
  }
  float single() {
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
    return std::isfinite(f) ? f : 0.5f;
  }
  std::string text() {
    static const char* const pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\t", "\n", "\x01", "\x1f", "\x7f",
                                         "é", "€", "😀", "{", "}", "[", ",", ":", "\b", "\f", "\r"};
    std::string out;
    const std::size_t n = rng_() % 12;
    for (std::size_t i = 0; i < n; ++i) out += pieces[rng_() % std::size(pieces)];
    return out;
  }
  Settings settings() {
    Settings s;
    s.version = static_cast<std::uint32_t>(rng_());
    s.process.v = 1 + static_cast<std::uint32_t>(rng_() % 3);
    s.profile = {text(), number()};
    s.treatment = rng_() % 2 ? fixture::Treatment::Bw : fixture::Treatment::Color;
    s.exposure = number();
    s.gain = single();
    for (std::size_t i = rng_() % 4; i > 0; --i) s.points.push_back({number(), number()});
    if (rng_() % 2) s.limit = number();
    s.rgb = {number(), number(), number()};
    if (rng_() % 2) s.hdr = {true, number()};
    s.u8 = static_cast<std::uint8_t>(rng_());
    s.u16 = static_cast<std::uint16_t>(rng_());
    s.i32 = static_cast<std::int32_t>(rng_());
    s.i64 = static_cast<std::int64_t>(rng_());
    s.u64 = rng_();
    s.three = static_cast<fixture::Three>(rng_() % 3);
    for (std::size_t i = rng_() % 3; i > 0; --i) s.extra[text()] = number();
    s.pair = {number(), text()};
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// Bitwise equality, so that -0.0 and 0.0 count as different.
bool same_bits(const Settings& a, const Settings& b) { return to_text(a) == to_text(b) && a == b; }

TEST(RecordProperties, WriteReadWriteIsByteIdenticalOnEveryPath) {
  Generator gen(42);
  for (int i = 0; i < 400; ++i) {
    const Settings s = gen.settings();
    const std::string text = to_text(s);
    auto from_txt = from_text<Settings>(text);
    ASSERT_TRUE(from_txt.has_value()) << text << "\n" << from_txt.error().display();
    EXPECT_EQ(to_text(*from_txt), text);
    EXPECT_TRUE(same_bits(*from_txt, s)) << text;
    auto from_buf = from_content<Settings>(parse_content(text).value());
    ASSERT_TRUE(from_buf.has_value());
    EXPECT_EQ(to_text(*from_buf), text);
    // The tree target holds the same values (sorted), and reads back.
    auto from_tree = from_value<Settings>(to_value(s));
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().display();
    EXPECT_EQ(to_text(*from_tree), text);
    // And the tree parsed from the text equals the tree written directly
    // (an f32 goes into a tree widened to double, so take one whose
    // shortest digits are also its double's).
    Settings short_gain = s;
    short_gain.gain = 0.5f;
    EXPECT_EQ(parse(to_text(short_gain)).value(), to_value(short_gain)) << text;
  }
}

TEST(RecordProperties, HasherSinkSeesTheStringSinkBytes) {
  Generator gen(7);
  for (int i = 0; i < 300; ++i) {
    const Settings s = gen.settings();
    base::Fnv hasher;
    write_text(hasher, s);
    EXPECT_EQ(hasher.finish(), base::fnv1a64(to_text(s)));
    std::ostringstream os;
    ASSERT_TRUE(write_stream(os, s).has_value());
    EXPECT_EQ(os.str(), to_text(s));
  }
}

TEST(RecordProperties, SanitisedDocumentsAlwaysReadBack) {
  Generator gen(9);
  WriteOptions options;
  options.sanitise_non_finite = true;
  int replaced = 0;
  options.on_sanitised = [&](std::string_view) { ++replaced; };
  for (int i = 0; i < 50; ++i) {
    Settings s = gen.settings();
    s.exposure = INFINITY;
    s.gain = -INFINITY;
    s.limit = std::nan("");
    s.rgb[1] = std::nan("");
    s.profile.amount = std::nan("");
    const std::string text = to_text(s, options);
    auto back = from_text<Settings>(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->exposure, 0.0);
    EXPECT_EQ(back->gain, 1.0f);
    EXPECT_FALSE(back->limit.has_value());
    EXPECT_EQ(back->rgb[1], 0.0);
    EXPECT_EQ(back->profile.amount, 1.0);
    // Without the option the same record does not read back.
    EXPECT_FALSE(from_text<Settings>(to_text(s)).has_value());
  }
  EXPECT_EQ(replaced, 50 * 5);
}

// A search that only asks whether anything is sanitised may skip writing
// plain number fields; it must still see every non-finite number, and the
// first one under the same key as a full write does.
TEST(RecordProperties, ScanOnlyFindsWhatTheFullWriteSanitises) {
  Generator gen(11);
  std::mt19937 pick(5);
  const double bad[] = {std::nan(""), INFINITY, -INFINITY};
  auto first_key = [](const Settings& s, bool scan_only) {
    WriteOptions options;
    options.sanitise_non_finite = true;
    options.scan_only = scan_only;
    std::optional<std::string> first;
    int count = 0;
    options.on_sanitised = [&](std::string_view key) {
      if (count++ == 0) first = std::string(key);
    };
    (void)to_text(s, options);
    return first;
  };
  int found = 0;
  for (int i = 0; i < 400; ++i) {
    Settings s = gen.settings();
    const double v = bad[pick() % 3];
    switch (pick() % 8) {
      case 0: s.exposure = v; break;
      case 1: s.gain = static_cast<float>(v); break;
      case 2: s.limit = v; break;
      case 3: s.rgb[pick() % 3] = v; break;
      case 4: s.profile.amount = v; break;
      case 5: if (!s.points.empty()) s.points[pick() % s.points.size()].y = v; break;
      case 6: s.extra["k"] = v; break;
      default: break;  // clean
    }
    const auto full = first_key(s, false);
    EXPECT_EQ(first_key(s, true), full) << to_text(s);
    found += full.has_value();
  }
  EXPECT_GT(found, 200);
}

}  // namespace
}  // namespace osprane::json

namespace osprane::json {
namespace {

TEST(RecordWriter, PrettyTextKeepsDeclarationOrder) {
  fixture::Hdr hdr{true, 2.0};
  EXPECT_EQ(to_pretty_text(hdr), "{\n  \"on\": true,\n  \"headroom\": 2.0\n}");
  std::vector<fixture::Point> points{{1, 2}};
  EXPECT_EQ(to_pretty_text(points), "[\n  {\n    \"x\": 1.0,\n    \"y\": 2.0\n  }\n]");
  EXPECT_EQ(to_pretty_text(std::vector<double>{}), "[]");
  EXPECT_EQ(to_pretty_text(std::map<std::string, std::vector<int>>{{"a", {}}, {"b", {1, 2}}}),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    2\n  ]\n}");
  // It reads back like the compact form.
  Settings s = defaults_read();
  s.points = {{1, 2}, {3, 4}};
  EXPECT_EQ(from_text<Settings>(to_pretty_text(s)).value(), s);
}

}  // namespace
}  // namespace osprane::json

namespace osprane::json::sanitise_fixture {

struct Edge {
  double refine = 0.0;             // left out while at its default
  std::optional<double> feather;   // left out when absent
  double amount = 1.0;             // always written
  bool operator==(const Edge&) const = default;
};

}  // namespace osprane::json::sanitise_fixture

template <>
struct osprane::json::Describe<osprane::json::sanitise_fixture::Edge> {
  using Edge = sanitise_fixture::Edge;
  static constexpr std::string_view name = "Edge";
  static constexpr auto fields = std::make_tuple(field("refine", &Edge::refine).skip_if_default(),
                                                 field("feather", &Edge::feather).skip_if_none(),
                                                 field("amount", &Edge::amount));
};

namespace osprane::json {
namespace {

TEST(RecordWriter, SanitisedFieldsAreLeftOutLikeTheirReplacement) {
  WriteOptions options;
  options.sanitise_non_finite = true;
  sanitise_fixture::Edge edge{std::nan(""), INFINITY, -INFINITY};
  const std::string first = to_text(edge, options);
  // The replacements are the default and "absent", which these fields
  // leave out, so the first write already has the stable form.
  EXPECT_EQ(first, "{\"amount\":1.0}");
  auto back = from_text<sanitise_fixture::Edge>(first);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(to_text(*back, options), first);
}


// ---- Merging a patch into a record in place ------------------------------

// The written route the merge stands for: the record's object form, the
// patch merged in key by key at every depth, read back.
void merge_values(Value& target, const Value& patch) {
  Value::Object* t = target.if_object();
  const Value::Object* p = patch.if_object();
  if (t == nullptr || p == nullptr) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : *p) {
    auto it = t->find(key);
    if (it != t->end() && it->second.is_object() && value.is_object()) {
      merge_values(it->second, value);
    } else {
      target.insert(key, value);
    }
  }
}

template <class T>
Result<T> merged_through_value(const T& base, const Value& patch) {
  Value v = to_value(base);
  merge_values(v, patch);
  return from_value<T>(v);
}

TEST(RecordMerge, InPlaceEqualsTheWrittenRouteOrDeclines) {
  Settings edited;
  edited.exposure = 1.5;
  edited.profile.name = "Vivid";
  edited.hdr.headroom = 2.0;
  edited.process.v = 3;
  edited.points = {{0.1, 0.2}};
  edited.extra = {{"a", 1.0}};
  Settings broken = edited;
  broken.exposure = std::nan("");
  struct Case {
    const Settings* base;
    std::string_view patch;
    bool merges;
  };
  const Settings defaults;
  const Case cases[] = {
      {&edited, R"({"profile":{"amount":0.5}})", true},            // a record's other fields stay
      {&edited, R"({"hdr":{"on":true}})", true},                    // written, merged
      {&defaults, R"({"hdr":{"on":true}})", true},                  // left out, read alone
      {&edited, R"({"points":[{"x":1,"y":2}],"exposure":-1})", true},  // arrays and numbers replace
      {&edited, R"({"process":1})", true},
      {&defaults, R"({"process":3,"limit":2})", true},
      {&edited, R"({"nobody":{"x":1},"profile":{"nobody":2}})", true},  // unknown keys skipped
      {&edited, R"({"profile":[]})", true},                         // an array form reads alone
      {&edited, R"({})", true},
      {&edited, R"({"extra":{"b":2}})", false},                     // a map merges key by key
      {&edited, R"({"profile":"x"})", false},                       // does not read
      {&edited, R"({"points":[{"x":1}]})", false},                  // required field missing
      {&broken, R"({"profile":{"amount":0.5}})", false},            // non-finite: written as default
      {&edited, R"(5)", false},
  };
  for (const Case& c : cases) {
    const Value patch = parse(c.patch).value();
    Settings got = *c.base;
    const bool merged = merge_record(patch, got);
    EXPECT_EQ(merged, c.merges) << c.patch;
    if (!merged) continue;
    const auto expected = merged_through_value(*c.base, patch);
    ASSERT_TRUE(expected.has_value()) << c.patch;
    EXPECT_EQ(got, *expected) << c.patch;
    EXPECT_EQ(to_text(got), to_text(*expected)) << c.patch;
  }
  fixture::Strict strict;
  strict.name = "n";
  EXPECT_FALSE(merge_record(parse(R"({"colour":1})").value(), strict));
  EXPECT_TRUE(merge_record(parse(R"({"x":2})").value(), strict));
  EXPECT_EQ(strict.x, 2.0);
  EXPECT_EQ(strict.name, "n");
}

}  // namespace
}  // namespace osprane::json
