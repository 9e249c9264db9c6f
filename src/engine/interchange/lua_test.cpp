#include "engine/interchange/lua.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/testing/shared_data.h"
#include "json/value.h"

#include <fstream>

namespace osprane::engine::preset_import {
namespace {

Lua num(double x) { return Lua{x}; }
Lua str(std::string s) { return Lua{std::move(s)}; }
Lua table(std::vector<Lua> items, std::vector<LuaField> fields = {}) {
  return Lua{Lua::Table{std::move(items), std::move(fields)}};
}

TEST(LuaTest, ReadsValues) {
  struct Case {
    std::string text;
    Lua want;
  };
  const Lua exposure = table({}, {{"exposure", num(0.5)}});
  const Case cases[] = {
      {"s = { exposure = 0.5 }", exposure},
      {"return { exposure = 0.5 }", exposure},
      {"{ exposure = 0.5 }", exposure},
      {"true", Lua{true}},
      {"{ 1, 2, 3 }", table({num(1), num(2), num(3)})},
      {"{ [1] = 5 }", table({}, {{"1", num(5)}})},
      {"{ [2.5] = 5, [-0.0] = 1, [1e21] = 2 }",
       table({}, {{"2.5", num(5)}, {"-0", num(1)}, {"1000000000000000000000", num(2)}})},
      {"{ [\"a b\"] = 1 }", table({}, {{"a b", num(1)}})},
      {"{ [true] = 1 }", table({})},
      {"{ 1, 2, x = 3 }", table({num(1), num(2)}, {{"x", num(3)}})},
      {"{ a = 1, a = 2 }", table({}, {{"a", num(1)}, {"a", num(2)}})},
      {"{ ;, 1 ;; }", table({num(1)})},
      {"-5", num(-5)},
      {"- -5", num(5)},
      {"\"a\\65b\"", str("aAb")},
      {"\"\\300\"", str("\xEF\xBF\xBD")},
      {"\"\\q\\n\\t\\\\\\\"\"", str("q\n\t\\\"")},
      {"'it''s'", str("it")},
      {"[==[ text ]] more ]==]", str(" text ]] more ")},
      {"[[\nabc ]]", str("abc ")},
      {"-- comment\n{ --[[ block ]] 1 }", table({num(1)})},
      {"--[==[\n 7", num(7)},
      {"--[==[ open\n 7", Lua{}},
      {"0x1F", num(31)},
      {"1.5e3", num(1500)},
      {"1e+2", num(100)},
      {"1.", num(1)},
      {".5", num(0.5)},
      {"1e999", num(INFINITY)},
      {"LOC \"text\"", str("text")},
      {"LOC(\"x\")", str("x")},
      {"LOC { 1 }", table({num(1)})},
      {"{ LOC }", table({Lua{}})},
      {"nil", Lua{}},
      {"{ 1 } garbage {", table({num(1)})},
  };
  for (const Case& c : cases) {
    auto got = parse_lua(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(LuaTest, RefusesWithPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "unexpected end at byte 0"},
      {"{ 1, 2", "unterminated table at byte 6"},
      {"{ a == 1 }", "unexpected character at byte 4"},
      {"- \"x\"", "bad negation at byte 5"},
      {"1.2.3", "bad number at byte 5"},
      {"1e", "bad number at byte 2"},
      {"0x", "cannot parse integer from empty string"},
      {"0x8000000000000000", "number too large to fit in target type"},
      {"\"abc", "unterminated string at byte 4"},
      {"\"abc\\", "bad escape"},
      {"[[ abc", "unterminated long string"},
      {"{ [1 = 2 }", "expected ] at byte 5"},
      {"{ [1] 2 }", "expected = at byte 6"},
      {"@", "unexpected character at byte 0"},
  };
  for (const Case& c : cases) {
    auto got = parse_lua(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(LuaTest, BoundsNestingAndSize) {
  const std::string ok = std::string(64, '{') + std::string(64, '}');
  EXPECT_TRUE(parse_lua(ok).has_value());
  const std::string deep = std::string(65, '{') + std::string(65, '}');
  EXPECT_EQ(parse_lua(deep).error(), "Lua settings exceed nesting limit at byte 64");
  // Negations and call arguments nest as well: no stack exhaustion.
  EXPECT_FALSE(parse_lua(std::string(100000, '-') + "1").has_value());
  EXPECT_FALSE(parse_lua(std::string(100000, '(') + "1").has_value());
  std::string huge(kLuaMaxBytes + 1, ' ');
  EXPECT_EQ(parse_lua(huge).error(), "Lua settings exceed 16 MiB");
}

TEST(LuaTest, NumberTexts) {
  EXPECT_EQ(lua_number_text(1), "1");
  EXPECT_EQ(lua_number_text(0.35), "0.35");
  EXPECT_EQ(lua_number_text(-5), "-5");
  EXPECT_EQ(lua_number_text(0.1), "0.1");
  EXPECT_EQ(lua_number_text(-0.0), "-0");
  EXPECT_EQ(lua_number_text(1e21), "1000000000000000000000");
}

TEST(LuaTest, GetFindsFirstKeyOfTablesOnly) {
  const Lua t = *parse_lua("{ a = 1, a = 2, 3 }");
  ASSERT_NE(t.get("a"), nullptr);
  EXPECT_EQ(*t.get("a"), num(1));
  EXPECT_EQ(t.get("b"), nullptr);
  EXPECT_EQ(num(1).get("a"), nullptr);
}

// Writes a value as JSON the way the Lua dump script below does, so that
// the two can be compared as values.
void dump(const Lua& v, std::string& out) {
  if (v.is_nil()) {
    out += "null";
  } else if (const bool* b = v.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const double* n = v.as_num()) {
    out += lua_number_text(*n);
  } else if (const std::string* s = v.as_str()) {
    out += '"';
    for (const char c : *s) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    out += '"';
  } else {
    const Lua::Table& t = *v.as_table();
    out += "{\"items\":[";
    for (std::size_t i = 0; i < t.items.size(); ++i) {
      if (i > 0) out += ',';
      dump(t.items[i], out);
    }
    out += "],\"fields\":{";
    bool first = true;
    for (const LuaField& f : t.fields) {
      if (!first) out += ',';
      first = false;
      out += '"' + f.key + "\":";
      dump(f.value, out);
    }
    out += "}}";
  }
}

// The Lua interpreter's own reading of each real template, dumped with
// sorted keys; ours must give the same values (its tables have no repeated
// keys, and its sequence part is what we keep as items).
constexpr const char* kLuaDump = R"LUA(
local function q(s) return '"' .. s:gsub('[\\"]', '\\%0'):gsub('\n', '\\n') .. '"' end
local function num(n)
  if math.type(n) == 'integer' then return tostring(n) end
  if n == math.floor(n) and math.abs(n) < 1e15 then return string.format('%d', n) end
  return string.format('%.17g', n)
end
local function dump(v)
  local t = type(v)
  if t == 'nil' then return 'null' end
  if t == 'boolean' then return tostring(v) end
  if t == 'number' then return num(v) end
  if t == 'string' then return q(v) end
  local items, keys = {}, {}
  for i = 1, #v do items[#items + 1] = dump(v[i]) end
  for k in pairs(v) do
    if not (math.type(k) == 'integer' and k >= 1 and k <= #v) then keys[#keys + 1] = tostring(k) end
  end
  table.sort(keys)
  local fields = {}
  for _, k in ipairs(keys) do
    local val = v[k]; if val == nil then val = v[tonumber(k)] end
    fields[#fields + 1] = q(k) .. ':' .. dump(val)
  end
  return '{"items":[' .. table.concat(items, ',') .. '],"fields":{' .. table.concat(fields, ',') .. '}}'
end
ZSTR = function(s) return s end
LOC = ZSTR
local chunk = assert(loadfile(arg[1], 't', _ENV))
chunk()
print(dump(s))
)LUA";

TEST(LuaTest, RealTemplatesReadAsTheLuaInterpreterReadsThem) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("lua5.4");
  testing::TempDir tmp;
  const auto script = tmp.path() / "dump.lua";
  {
    std::ofstream(script) << kLuaDump;
  }
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data / "presets" / "lrtemplate")) {
    const auto bytes = testing::read_file(entry.path());
    const std::string text(bytes.begin(), bytes.end());
    auto ours = parse_lua(text);
    int status = 0;
    const std::string theirs_json =
        testing::run_command("lua5.4 '" + script.native() + "' '" + entry.path().native() + "' 2>/dev/null", &status);
    // A template that is not Lua (one has an unclosed string) fails on both.
    EXPECT_EQ(ours.has_value(), status == 0) << entry.path();
    ++files;
    if (!ours) continue;
    std::string ours_json;
    dump(*ours, ours_json);
    auto a = json::parse(ours_json);
    auto b = json::parse(theirs_json);
    ASSERT_TRUE(a.has_value()) << ours_json;
    ASSERT_TRUE(b.has_value()) << theirs_json;
    EXPECT_EQ(*a, *b) << entry.path() << "\nours:   " << ours_json << "\ntheirs: " << theirs_json;
  }
  EXPECT_EQ(files, 12);
}

}  // namespace
}  // namespace osprane::engine::preset_import
