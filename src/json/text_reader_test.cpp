// The strict JSON text reader: what it refuses, where it says so, and what
// it reads from the texts it accepts. Whole values run through the three
// ways the reader takes one: into a value tree, into buffered content, and
// skipped without being kept (an unknown member of a record).
#include "json/text_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace osprane::json {
namespace {

// Reads one value without keeping it; only white space may follow.
Status skip_document(std::string_view text) {
  TextReader r(text);
  if (Status s = r.skip_value(); !s) return s;
  return r.finish();
}

TEST(TextSyntax, ErrorsCarryLineAndColumn) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      // Bytes that start no value; only space, tab, CR and LF are white space.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"\v[]", "expected value at line 1 column 1"},
      {"[\xff]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {R"({"a": })", "expected value at line 1 column 7"},
      // Containers.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[true false]", "expected `,` or `]` at line 1 column 7"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a"})", "expected `:` at line 1 column 5"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1, 2:3})", "key must be a string at line 1 column 9"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      // Strings and escapes.
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\U0041")", "invalid escape at line 1 column 3"},
      {R"("\u00)", "EOF while parsing a string at line 1 column 5"},
      {R"("\u00e")", "invalid escape at line 1 column 7"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13"},
      // Raw control characters inside strings, a line feed included.
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      // Malformed UTF-8 in strings and keys: a byte that never occurs, an
      // overlong form, an encoded surrogate, beyond U+10FFFF, a sequence cut
      // short, a stray continuation byte, a lead byte before an escape.
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC3\\u00e9\"", "invalid unicode code point at line 1 column 9"},
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"0x10", "trailing characters at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1.5e", "EOF while parsing a value at line 1 column 4"},
      {"1e+a", "invalid number at line 1 column 4"},
      {"[1e-]", "invalid number at line 1 column 5"},
      {"1e5x", "trailing characters at line 1 column 4"},
      // Literals.
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nulL", "expected ident at line 1 column 4"},
      {"truex", "trailing characters at line 1 column 5"},
      // Trailing text, and positions: columns count bytes (é is two), lines
      // count line feeds only.
      {"[]x", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1,\r\n2,\r\n]", "trailing comma at line 3 column 1"},
      {"[\"é\", x]", "expected value at line 1 column 8"},
      // Out-of-range literals are refused rather than read as infinities.
      {"[1e999]", "number out of range at line 1 column 6"},
      {"-1e999", "number out of range at line 1 column 6"},
      {"1.7976931348623159e308", "number out of range at line 1 column 22"},
      {"[\"a\",\n  1e400]", "number out of range at line 2 column 7"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
  };
  for (const Case& c : cases) {
    auto tree = parse(c.text);
    ASSERT_FALSE(tree.has_value()) << c.text;
    EXPECT_EQ(tree.error().display(), c.error) << c.text;
    // The buffered copy and a value skipped unread stop at the same place
    // with the same message.
    auto content = parse_content(c.text);
    ASSERT_FALSE(content.has_value()) << c.text;
    EXPECT_EQ(content.error(), tree.error()) << c.text;
    const Status skipped = skip_document(c.text);
    ASSERT_FALSE(skipped.has_value()) << c.text;
    EXPECT_EQ(skipped.error(), tree.error()) << c.text;
  }
}

TEST(TextSyntax, EofErrorsAreClassified) {
  EXPECT_EQ(parse("[1,").error().kind, ErrorKind::Eof);
  EXPECT_EQ(parse("\"ab").error().kind, ErrorKind::Eof);
  EXPECT_EQ(parse("[1,x").error().kind, ErrorKind::Syntax);
  EXPECT_EQ(parse("1e999").error().kind, ErrorKind::Syntax);
}

TEST(TextSyntax, AcceptedTextsReadAsWritten) {
  struct Case {
    std::string text;
    std::string_view printed;
  };
  const Case cases[] = {
      {" \t\r\n[ 1 ,\n2 ]\r\n", "[1,2]"},
      {"[true,false,null]", "[true,false,null]"},
      {R"({"":0,"a":{}})", R"({"":0,"a":{}})"},
      {"-0", "-0.0"},
      {"0e0", "0.0"},
      {"1E+2", "100.0"},
      {"1e-0", "1.0"},
      {"100000000000000000000", "1e+20"},
      {"-9223372036854775808", "-9223372036854775808"},
      // Underflow is a signed zero; a long significand is scaled back into
      // range by its exponent, not refused for its number of digits.
      {"[0.1e-999999999999999999999]", "[0.0]"},
      {"-0.5e-99999", "-0.0"},
      {"-0.0e999999999999", "-0.0"},
      {"1" + std::string(400, '0') + "e-400", "1.0"},
      {"0." + std::string(400, '0') + "1e401", "1.0"},
      // Escapes decode to UTF-8; DEL, U+2028 and astral characters pass raw.
      {R"("\u0000\u001F")", R"("\u0000\u001f")"},
      {R"("\/\"\\")", R"("/\"\\")"},
      {R"("\u00E9\u00e9")", "\"éé\""},
      {R"("\uDBFF\uDFFF")", "\"\xF4\x8F\xBF\xBF\""},
      {"\"\x7f\xE2\x80\xA8\xF0\x9F\x98\x80\"", "\"\x7f\xE2\x80\xA8\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    auto tree = parse(c.text);
    ASSERT_TRUE(tree.has_value()) << c.text << ": " << tree.error().display();
    EXPECT_EQ(print(*tree), c.printed) << c.text;
    auto content = parse_content(c.text);
    ASSERT_TRUE(content.has_value()) << c.text;
    EXPECT_EQ(print(*content), c.printed) << c.text;
    EXPECT_TRUE(skip_document(c.text).has_value()) << c.text;
  }
}

TEST(TextReaderApi, PullsValuesInOrder) {
  TextReader r(R"( {"k": [1, "two", null]} )");
  ASSERT_TRUE(r.begin_object().has_value());
  auto key = r.next_key();
  ASSERT_TRUE(key.has_value() && key->has_value());
  EXPECT_EQ(**key, "k");
  ASSERT_TRUE(r.read_colon().has_value());
  ASSERT_TRUE(r.begin_array().has_value());
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_number("u32").value().u, 1u);
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_string().value(), "two");
  ASSERT_TRUE(r.next_element().value());
  EXPECT_TRUE(r.read_null_if_present().value());
  EXPECT_FALSE(r.next_element().value());
  ASSERT_TRUE(r.end_array().has_value());
  EXPECT_FALSE(r.next_key().value().has_value());
  ASSERT_TRUE(r.end_object().has_value());
  EXPECT_TRUE(r.finish().has_value());
}

// A typed read of another kind of scalar consumes that value and names it,
// positioned just past it; a malformed value reports its syntax error.
TEST(TextReaderApi, TypedReadsNameWhatTheyFound) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"( "x\ty")", R"(invalid type: string "x\ty", expected u32 at line 1 column 7)"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      // A container is left unread: the position is just before it.
      {" [1]", "invalid type: sequence, expected u32 at line 1 column 1"},
      {"{}", "invalid type: map, expected u32 at line 1 column 0"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    TextReader r(c.text);
    auto n = r.read_number("u32");
    ASSERT_FALSE(n.has_value()) << c.text;
    EXPECT_EQ(n.error().display(), c.error) << c.text;
  }
  // A closed array with elements left: the record reader's "too many
  // elements" at the first one not taken.
  TextReader r("[1, 2]");
  ASSERT_TRUE(r.begin_array().has_value());
  ASSERT_TRUE(r.next_element().value());
  ASSERT_TRUE(r.read_number("u32").has_value());
  EXPECT_EQ(r.end_array().error().display(), "trailing characters at line 1 column 5");
}

}  // namespace
}  // namespace osprane::json

namespace osprane::json {
namespace {

// Decimals short enough for the exact short cut and ones just past it
// (more digits, larger powers): every one reads as the full conversion
// reads it, bit for bit.
TEST(TextNumbers, DecimalsReadAsTheFullConversion) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 20000; ++i) {
    const int int_digits = static_cast<int>(next() % 12);
    const int frac_digits = 1 + static_cast<int>(next() % 20);
    std::string text = next() % 4 == 0 ? "-" : "";
    text += int_digits == 0 ? "0" : std::to_string(1 + next() % 9);
    for (int d = 1; d < int_digits; ++d) text += static_cast<char>('0' + next() % 10);
    text += '.';
    for (int d = 0; d < frac_digits; ++d) text += static_cast<char>('0' + next() % 10);
    if (next() % 3 == 0) text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    TextReader r(text);
    auto n = r.read_number("f64");
    ASSERT_TRUE(n) << text;
    ASSERT_EQ(n->kind, Kind::Float) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(n->f), std::bit_cast<std::uint64_t>(expected)) << text;
  }
  for (std::string_view text : {"9007199254740993.0", "0.1", "1e22", "1.5e-22", "-0.0", "123456789012345678.5"}) {
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    TextReader r(text);
    auto n = r.read_number("f64");
    ASSERT_TRUE(n) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(n->f), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

// Strings are scanned eight bytes at a time: a quote, backslash, control
// byte or UTF-8 sequence at every position of a long run is still seen.
TEST(TextStrings, EveryStopInALongRunIsSeen) {
  const std::string run(21, 'a');
  for (std::size_t at = 0; at < run.size(); ++at) {
    const std::string before = run.substr(0, at);
    const std::string after = run.substr(at);
    {
      const std::string text = "\"" + before + "\\n" + after + "\"";
      TextReader r(text);
      auto s = r.read_string();
      ASSERT_TRUE(s);
      EXPECT_EQ(*s, before + "\n" + after);
    }
    {
      const std::string text = "\"" + before + "\xC3\xA9" + after + "\"";
      TextReader r(text);
      auto s = r.read_string();
      ASSERT_TRUE(s);
      EXPECT_EQ(*s, before + "\xC3\xA9" + after);
    }
    {
      const std::string text = "\"" + before + "\xC3" + after + "\"";
      TextReader r(text);
      EXPECT_FALSE(r.read_string()) << at;
    }
    {
      const std::string text = "\"" + before + "\x01" + after + "\"";
      TextReader r(text);
      auto s = r.read_string();
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().column, at + 2);
    }
    {
      const std::string text = "\"" + before + "\"" + after;
      TextReader r(text);
      auto s = r.read_string();
      ASSERT_TRUE(s);
      EXPECT_EQ(*s, before);
      EXPECT_EQ(r.offset(), at + 2);
    }
  }
}

}  // namespace
}  // namespace osprane::json
