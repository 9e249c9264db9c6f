#include "engine/interchange/plist.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/testing/shared_data.h"
#include "json/value.h"

namespace osprane::engine::preset_luminar {
namespace {

std::expected<Plist, std::string> parse(std::string_view text) {
  return parse_plist(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Plist dict(std::vector<PlistPair> pairs) { return Plist{Plist::Dict{std::move(pairs)}}; }
Plist array(std::vector<Plist> items) { return Plist{Plist::Array{std::move(items)}}; }
Plist str(std::string s) { return Plist{std::move(s)}; }

TEST(PlistTest, ReadsValues) {
  struct Case {
    std::string text;
    Plist want;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"x\" \"y\">\n<plist version=\"1.0\"><dict>"
       "<key>a</key><integer> 42 </integer><!-- note --><key>b</key><real>2.5e1</real></dict></plist>",
       dict({{"a", Plist{42.0}}, {"b", Plist{25.0}}})},
      {"<plist/>", dict({})},
      {"<plist><dict/></plist>", dict({})},
      {"<array/>", array({})},
      {"<dict><key>Tom &amp; Jerry</key><string>&#65;&#x41;&#X41;&lt;&bogus;&#xD800;</string></dict>",
       dict({{"Tom & Jerry", str("AAA<&bogus;&#xD800;")}})},
      {"<array><true/><false/><true></true><date>2024-01-01T00:00:00Z</date><data>AAAA</data><string/></array>",
       array({Plist{true}, Plist{false}, Plist{true}, str("2024-01-01T00:00:00Z"), Plist{Plist::Data{}}, str("")})},
      {"<dict><key/><string>x</string><key>k</key><string>1</string><key>k</key><string>2</string></dict>",
       dict({{"", str("x")}, {"k", str("1")}, {"k", str("2")}})},
      {"<plist><string>unclosed root</string>", str("unclosed root")},
      {"<string>a</string><junk", str("a")},
  };
  for (const Case& c : cases) {
    auto got = parse(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(PlistTest, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"bplist00xyz", "binary property lists are not supported"},
      {"bplis", "property list: expected a tag at byte 0"},
      {"<dict><string>x</string></dict>", "property list: expected <key> at byte 14"},
      {"<real> nope </real>", "property list: bad number \"nope\""},
      {"</dict>", "property list: unexpected </dict> at byte 7"},
      {"<foo/>", "property list: unknown element <foo> at byte 6"},
      {"<string>abc", "property list: missing </string> at byte 8"},
      {"<dict", "property list: unterminated tag at byte 0"},
  };
  for (const Case& c : cases) {
    auto got = parse(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(PlistTest, BoundsNesting) {
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<array>";
    for (int i = 0; i < n; ++i) s += "</array>";
    return s;
  };
  EXPECT_TRUE(parse(nested(64)).has_value());
  auto deep = parse(nested(65));
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(deep.error().starts_with("property list: nested too deeply at byte ")) << deep.error();
}

TEST(PlistTest, NumbersAreAllOrNothing) {
  EXPECT_EQ(parse("<array><real>1</real><integer>2</integer></array>")->numbers(), (std::vector<double>{1, 2}));
  EXPECT_EQ(parse("<array><real>1</real><string>2</string></array>")->numbers(), std::nullopt);
  EXPECT_EQ(parse("<string>2</string>")->num(), std::nullopt);
}

// A Plist as JSON in the form the Python side writes below.
json::Value as_json(const Plist& p) {
  if (const auto* d = p.as_dict()) {
    json::Value o = json::Value::object();
    for (const PlistPair& pair : d->pairs) o.insert(pair.key, as_json(pair.value));
    return o;
  }
  if (const auto* a = p.as_array()) {
    json::Value out = json::Value::array();
    for (const Plist& item : a->items) out.push_back(as_json(item));
    return out;
  }
  if (const auto* s = p.as_string()) return json::Value(*s);
  if (const auto* b = p.as_bool()) return json::Value(*b);
  if (auto n = p.num()) return json::Value(*n);
  return json::Value("<data>");
}

TEST(PlistTest, ReadsWhatPythonPlistlibWrites) {
  OSPRANE_REQUIRE_TOOL("python3");
  testing::TempDir tmp;
  const auto script = tmp.path() / "write.py";
  std::ofstream(script) << R"PY(
import json, plistlib, sys, datetime
out = sys.argv[1]
value = {
  'Name': 'Warm & <Cosy> "look"', 'uuid': 'AB-12', 'Amount': 0.75, 'Count': 12, 'Negative': -3,
  'Big': 12345678901234, 'Enabled': True, 'Off': False, 'Blob': b'\x00\x01binary',
  'When': datetime.datetime(2024, 5, 6, 7, 8, 9), 'Unicode': 'Caf\u00e9 \u6771\u4eac \U0001F600',
  'AdjustmentLayers': [{'Effects': [{'Identifier': 'MIPLExposureEffect', 'Parameters': {'Exposure': 12.5}}]}, [], {}],
  'Empty': '', 'Nested': {'a': {'b': {'c': [1.5, 2, [3]]}}},
}
plistlib.dump(value, open(f'{out}/look.plist', 'wb'))
def plain(v):
    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list): return [plain(x) for x in v]
    if isinstance(v, bytes): return '<data>'
    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%dT%H:%M:%SZ')
    if isinstance(v, bool): return v
    if isinstance(v, int): return float(v)
    return v
json.dump(plain(value), open(f'{out}/look.json', 'w'))
)PY";
  int status = 0;
  const std::string said = testing::run_command("python3 '" + script.native() + "' '" + tmp.path().native() + "'", &status);
  ASSERT_EQ(status, 0) << said;
  auto ours = parse_plist(testing::read_file(tmp.path() / "look.plist"));
  ASSERT_TRUE(ours.has_value()) << ours.error();
  const auto want_bytes = testing::read_file(tmp.path() / "look.json");
  const auto want = json::parse(std::string(want_bytes.begin(), want_bytes.end()));
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(as_json(*ours), *want);
}

}  // namespace
}  // namespace osprane::engine::preset_luminar
