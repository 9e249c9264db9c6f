// A worked example of the record machinery: one small record declared once,
// used through every reader path, every writer target and the debug text.
// Other components' records follow this pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "json/record.h"

namespace demo {

// A plain-name enumeration: written as its name, read from the name or
// from {"name":null}.
enum class Mode { Auto, Manual };

// A nested record whose members are required (no default for a missing key).
struct Anchor {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Anchor&) const = default;
};

// A value with rules of its own: any JSON value is accepted (a value it
// cannot use reads as 3), written as an integer.
struct Version {
  std::uint32_t number = 3;
  bool operator==(const Version&) const = default;
};

// A codec needs a reader for buffered content (the text and tree paths
// fall back to it; give read(TextReader&, T&) and read(const Value&, T&)
// too when speed or position matters), a writer and a debug form.
struct VersionCodec {
  static osprane::json::Status read(const osprane::json::Content& c, Version& out) {
    const std::uint64_t* n = c.if_u64();
    out.number = (n != nullptr && *n <= 100) ? static_cast<std::uint32_t>(*n) : 3;
    return {};
  }
  template <class W>  // W: any writer target (text sinks, value tree)
  static void write(W& w, const Version& v) { w.u64(v.number); }
  static void debug(std::string& out, const Version& v) { out += std::to_string(v.number); }
};

struct Sample {
  std::uint32_t process = 2;        // left out when 1; a missing key reads 1
  double exposure = 0.0;            // f64
  float gain = 1.0f;                // f32: written with the float's shortest digits
  std::uint32_t seed = 7;           // u32, range-checked
  bool enabled = true;              // bool
  std::string label;                // text
  std::vector<double> curve;        // list
  std::optional<double> limit;      // optional, written null when absent
  std::optional<std::string> note;  // optional, left out when absent
  Anchor anchor;                    // nested record
  Mode mode = Mode::Auto;           // plain-name enumeration
  Anchor pivot{0.5, 0.5};           // left out while it equals the default's
  Version format;                   // a field with its own codec
  // Defaulted == is the record equality: IEEE for floats (0.0 == -0.0, a
  // NaN is unequal to itself); vectors, optionals and nested records
  // compare element by element.
  bool operator==(const Sample&) const = default;
};

}  // namespace demo

// The declarations: usually in a header "<component>/<record>_json.h" so
// that the plain record header stays free of the JSON machinery.
template <>
struct osprane::json::Describe<demo::Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::array variants = {
      variant(demo::Mode::Auto, "auto", "Auto"),  // JSON name, debug name
      variant(demo::Mode::Manual, "manual", "Manual"),
  };
};

template <>
struct osprane::json::Describe<demo::Anchor> {
  static constexpr std::string_view name = "Anchor";
  static constexpr auto fields = std::make_tuple(
      field("x", &demo::Anchor::x).required(),
      field("y", &demo::Anchor::y).required());
};

template <>
struct osprane::json::Describe<demo::Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::make_tuple(
      field("process", &demo::Sample::process).skip_if_equal(1u).when_missing(1u),
      field("exposure", &demo::Sample::exposure),
      field("gain", &demo::Sample::gain),
      field("seed", &demo::Sample::seed),
      field("enabled", &demo::Sample::enabled),
      field("label", &demo::Sample::label),
      field("curve", &demo::Sample::curve),
      field("limit", &demo::Sample::limit),
      field("note", &demo::Sample::note).skip_if_none(),
      field("anchor", &demo::Sample::anchor),
      field("mode", &demo::Sample::mode),
      field("pivot", &demo::Sample::pivot).skip_if_default(),
      field("format", &demo::Sample::format).with_codec<demo::VersionCodec>());
  // Optional: the default record when it is not Sample{}.
  static demo::Sample make_default() { return demo::Sample{}; }
};

namespace osprane::json {
namespace {

using demo::Anchor;
using demo::Mode;
using demo::Sample;

Sample example() {
  Sample s;
  s.process = 2;
  s.exposure = 0.1;
  s.gain = 0.1f;
  s.seed = 4294967295u;
  s.enabled = false;
  s.label = "tab\there \"quoted\" é/";
  s.curve = {0.0, 1e21, -0.0};
  s.limit = std::nullopt;
  s.note = "n";
  s.anchor = {1.0, 0.000123};
  s.mode = Mode::Manual;
  return s;
}

constexpr std::string_view kExampleText =
    R"({"process":2,"exposure":0.1,"gain":0.1,"seed":4294967295,"enabled":false,)"
    R"("label":"tab\there \"quoted\" é/","curve":[0.0,1e+21,-0.0],"limit":null,"note":"n",)"
    R"("anchor":{"x":1.0,"y":0.000123},"mode":"manual","format":3})";

TEST(RecordExample, WritesCompactTextInDeclarationOrder) {
  EXPECT_EQ(to_text(example()), kExampleText);
  // The default record leaves out "note" (absent) but writes "limit" as null.
  EXPECT_EQ(to_text(Sample{}),
            R"({"process":2,"exposure":0.0,"gain":1.0,"seed":7,"enabled":true,"label":"","curve":[],)"
            R"("limit":null,"anchor":{"x":0.0,"y":0.0},"mode":"auto","format":3})");
  // Other per-field options: .required() (a missing key fails),
  // .skip_if(predicate), .skip_if_equal(v), .when_missing(v). Enumerations
  // whose variants carry data (externally or internally tagged, such as
  // {"kind":"linear",...}) are declared in json/tagged.h the same way.
}

TEST(RecordExample, EveryTextTargetGetsTheSameBytes) {
  const Sample s = example();
  std::string appended = "prefix:";
  append_text(appended, s);
  EXPECT_EQ(appended, "prefix:" + std::string(kExampleText));

  std::ostringstream stream;
  ASSERT_TRUE(write_stream(stream, s).has_value());
  EXPECT_EQ(stream.str(), kExampleText);

  base::Fnv hasher;  // any sink with put(char) and write(string_view)
  write_text(hasher, s);
  EXPECT_EQ(hasher.finish(), base::fnv1a64(kExampleText));
}

TEST(RecordExample, ReadsTheSameRecordOnAllThreePaths) {
  const Sample expected = example();
  // 1. straight from text
  auto from_txt = from_text<Sample>(kExampleText);
  ASSERT_TRUE(from_txt.has_value()) << from_txt.error().display();
  EXPECT_EQ(*from_txt, expected);
  // 2. from a parsed value tree
  auto tree = parse(kExampleText);
  ASSERT_TRUE(tree.has_value());
  auto from_tree = from_value<Sample>(*tree);
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().display();
  EXPECT_EQ(*from_tree, expected);
  // 3. from buffered content (document order, repeated keys kept)
  auto content = parse_content(kExampleText);
  ASSERT_TRUE(content.has_value());
  auto from_buf = from_content<Sample>(*content);
  ASSERT_TRUE(from_buf.has_value()) << from_buf.error().display();
  EXPECT_EQ(*from_buf, expected);
}

TEST(RecordExample, TheTreeTargetSortsKeys) {
  Value v = to_value(example());
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(print(v).substr(0, 40), R"({"anchor":{"x":1.0,"y":0.000123},"curve")");
  // Reading the tree back gives the record again.
  EXPECT_EQ(from_value<Sample>(v).value(), example());
}

TEST(RecordExample, MissingKeysTakeDefaultsAndArraysAreAccepted) {
  Sample empty_object = from_text<Sample>("{}").value();
  Sample expected;
  expected.process = 1;  // when_missing: not the default's 2
  EXPECT_EQ(empty_object, expected);
  EXPECT_EQ(from_text<Sample>("[]").value(), expected);
  // Array form: fields in declaration order, the rest default.
  Sample three = from_text<Sample>("[3, 2.5, 0.5]").value();
  EXPECT_EQ(three.process, 3u);
  EXPECT_EQ(three.exposure, 2.5);
  EXPECT_EQ(three.gain, 0.5f);
  EXPECT_EQ(three.seed, 7u);
  // Unknown keys are skipped whatever they hold; "Exposure" is not a key.
  EXPECT_EQ(from_text<Sample>(R"({"Exposure":[1,{"x":null}],"mode":{"auto":null}})").value(), expected);
  // The custom codec never refuses.
  EXPECT_EQ(from_text<Sample>(R"({"format":"new"})").value(), expected);
  EXPECT_EQ(from_value<Sample>(parse(R"({"format":7})").value()).value().format.number, 7u);
  // A pivot that differs from the default is written.
  Sample moved;
  moved.pivot = {0.0, 1.0};
  EXPECT_NE(to_text(moved).find(R"("pivot":{"x":0.0,"y":1.0})"), std::string::npos);
}

TEST(RecordExample, ErrorTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"({"seed":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"seed":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 11"},
      {R"({"seed":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"label":1,"label":2})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"mode":"x","mode":"y"})", "unknown variant `x`, expected `auto` or `manual` at line 1 column 11"},
      {R"({"enabled":true,"enabled":true})", "duplicate field `enabled` at line 1 column 25"},
      {R"({"anchor":{"x":1}})", "missing field `y` at line 1 column 17"},
      {R"({"anchor":[1]})", "invalid length 1, expected struct Anchor with 2 elements at line 1 column 13"},
      {R"({"anchor":{"x":1,"y":2}} x)", "trailing characters at line 1 column 26"},
      {R"({"exposure":1e999})", "number out of range at line 1 column 17"},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12])", "invalid type: integer `5`, expected a boolean at line 1 column 10"},
      {R"([1,2,3,4,true,"",[],null,null,{"x":1,"y":2},"auto",[0,0],5,0])", "trailing characters at line 1 column 60"},
  };
  for (const Case& c : cases) {
    auto r = from_text<Sample>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
  // The tree and buffered paths carry no position, and report the surplus
  // element of an array form as an invalid length.
  const std::string_view twelve = "[1,2,3,4,5,6,7,8,9,10,11,12]";
  EXPECT_EQ(from_value<Sample>(parse(twelve).value()).error().display(),
            "invalid type: integer `5`, expected a boolean");
  const std::string_view long_array = R"([1,2,3,4,true,"",[],null,null,{"x":1,"y":2},"auto",[0,0],5,0])";
  EXPECT_EQ(from_value<Sample>(parse(long_array).value()).error().display(),
            "invalid length 14, expected fewer elements in array");
  EXPECT_EQ(from_content<Sample>(parse_content(long_array).value()).error().display(),
            "invalid length 14, expected 13 elements in sequence");
  // A repeated key: refused from text and buffered content, last wins in a tree.
  const std::string_view twice = R"({"seed":1,"seed":2})";
  EXPECT_EQ(from_text<Sample>(twice).error().display(), "duplicate field `seed` at line 1 column 16");
  EXPECT_EQ(from_content<Sample>(parse_content(twice).value()).error().display(), "duplicate field `seed`");
  EXPECT_EQ(from_value<Sample>(parse(twice).value()).value().seed, 2u);
}

TEST(RecordExample, DebugTextNamesEveryField) {
  EXPECT_EQ(debug_text(example()),
            "Sample { process: 2, exposure: 0.1, gain: 0.1, seed: 4294967295, enabled: false, "
            "label: \"tab\\there \\\"quoted\\\" é/\", curve: [0.0, 1e21, -0.0], limit: None, "
            "note: Some(\"n\"), anchor: Anchor { x: 1.0, y: 0.000123 }, mode: Manual, "
            "pivot: Anchor { x: 0.5, y: 0.5 }, format: 3 }");
}

TEST(RecordExample, SanitisingWriterKeepsStoredDocumentsReadable) {
  Sample s;
  s.exposure = std::nan("");
  s.limit = INFINITY;
  // The default form writes null, which no f64 field reads back.
  EXPECT_NE(to_text(s).find(R"("exposure":null)"), std::string::npos);
  EXPECT_FALSE(from_text<Sample>(to_text(s)).has_value());
  // A stored document's writer asks for the field defaults instead.
  std::vector<std::string> replaced;
  WriteOptions options;
  options.sanitise_non_finite = true;
  options.on_sanitised = [&](std::string_view key) { replaced.emplace_back(key); };
  const std::string text = to_text(s, options);
  EXPECT_NE(text.find(R"("exposure":0.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("limit":null)"), std::string::npos);
  EXPECT_EQ(replaced, (std::vector<std::string>{"exposure", "limit"}));
  EXPECT_TRUE(from_text<Sample>(text).has_value());
}

}  // namespace
}  // namespace osprane::json
