#include "xml/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"

namespace osprane::xml {
namespace {

// One line per event: kind, name or text, attributes as name=value.
std::string describe(const Event& e) {
  std::string out;
  switch (e.kind) {
    case EventKind::StartTag:
      out = "start " + std::string(e.name);
      break;
    case EventKind::EmptyTag:
      out = "empty " + std::string(e.name);
      break;
    case EventKind::EndTag:
      out = "end " + std::string(e.name);
      break;
    case EventKind::Text:
      out = "text [" + std::string(e.text) + "]";
      break;
    case EventKind::CData:
      out = "cdata [" + std::string(e.text) + "]";
      break;
    case EventKind::Reference:
      out = "ref " + std::string(e.text);
      break;
    case EventKind::Comment:
      out = "comment [" + std::string(e.text) + "]";
      break;
    case EventKind::ProcessingInstruction:
      out = "pi " + std::string(e.name) + " [" + std::string(e.text) + "]";
      break;
    case EventKind::XmlDeclaration:
      out = "decl [" + std::string(e.text) + "]";
      break;
    case EventKind::Doctype:
      out = "doctype [" + std::string(e.text) + "]";
      break;
    case EventKind::EndOfInput:
      out = "eof";
      break;
  }
  for (const Attribute& a : e.attributes) out += " " + std::string(a.name) + "=" + std::string(a.value);
  return out;
}

// All events up to the end or the first error ("error: ..." as last line).
std::vector<std::string> events(std::string_view text, Options options = {}) {
  Tokenizer t(text, options);
  std::vector<std::string> out;
  while (true) {
    auto e = t.next();
    if (!e) {
      out.push_back("error: " + e.error().message);
      return out;
    }
    if (e->kind == EventKind::EndOfInput) return out;
    out.push_back(describe(*e));
  }
}

using Lines = std::vector<std::string>;

TEST(Tokenizer, DeliversEveryKindOfEventInOrder) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE r [ <!ENTITY e \"x>y\"> <!-- ] > --> ]>\n"
      "<r a=\"1\" b='two'><!-- a -- b --><?pi data?>  t1 <c/><![CDATA[<&>]]>&e;&#65;</r >";
  EXPECT_EQ(events(doc), (Lines{
                             "decl [ version=\"1.0\"]",
                             "text [\n]",
                             "doctype [ r [ <!ENTITY e \"x>y\"> <!-- ] > --> ]]",
                             "text [\n]",
                             "start r a=1 b=two",
                             "comment [ a -- b ]",
                             "pi pi [ data]",
                             "text [  t1 ]",
                             "empty c",
                             "cdata [<&>]",
                             "ref e",
                             "ref #65",
                             "end r",
                         }));
}

TEST(Tokenizer, ReportsByteOffsetsBeforeAndAfterEachEvent) {
  const std::string doc = "\xEF\xBB\xBF<a k=\"v\">x<b/></a>";
  Tokenizer t(doc);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  while (true) {
    auto e = t.next();
    ASSERT_TRUE(e.has_value());
    if (e->kind == EventKind::EndOfInput) break;
    spans.emplace_back(e->begin, e->end);
    if (e->kind == EventKind::StartTag) {
      ASSERT_EQ(e->attributes.size(), 1u);
      EXPECT_EQ(doc.substr(e->attributes[0].begin, e->attributes[0].end - e->attributes[0].begin), "k=\"v\"");
    }
  }
  // The byte-order mark is skipped; offsets still count it.
  EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 12}, {12, 13}, {13, 17}, {17, 21}}));
}

TEST(Tokenizer, ByteOrderMarkIsKeptWhenAskedTo) {
  Options o;
  o.skip_bom = false;
  EXPECT_EQ(events("\xEF\xBB\xBF<a/>", o), (Lines{"text [\xEF\xBB\xBF]", "empty a"}));
  // Only one mark is ever skipped.
  EXPECT_EQ(events("\xEF\xBB\xBF\xEF\xBB\xBF<a/>"), (Lines{"text [\xEF\xBB\xBF]", "empty a"}));
}

TEST(Tokenizer, CharacterDataIsUntrimmedAndSplitByReferences) {
  EXPECT_EQ(events("<a> x &amp;\n y </a>"), (Lines{"start a", "text [ x ]", "ref amp", "text [\n y ]", "end a"}));
  EXPECT_EQ(events("<a>&;</a>"), (Lines{"start a", "ref ", "end a"}));
  Options verbatim;
  verbatim.references = References::Verbatim;
  EXPECT_EQ(events("<a>Tom & Jerry &amp;</a>", verbatim), (Lines{"start a", "text [Tom & Jerry &amp;]", "end a"}));
}

TEST(Tokenizer, AmpersandWithoutClosingSemicolonIsAnError) {
  for (const char* doc : {"<x>a & b</x>", "<x>a &b<y/>;</x>", "<x>a &b&c;</x>", "<x>&amp"}) {
    const Lines got = events(doc);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.back().starts_with("error: '&' not followed by a reference")) << doc << " -> " << got.back();
  }
}

TEST(Tokenizer, EndTagNamesCheckedOnlyWhenAsked) {
  EXPECT_EQ(events("<a><b></a></b>"), (Lines{"start a", "start b", "end a", "end b"}));
  Options checked;
  checked.check_end_names = true;
  EXPECT_EQ(events("<a><b></b ></a>", checked), (Lines{"start a", "start b", "end b", "end a"}));
  const Lines got = events("<a><b></a></b>", checked);
  EXPECT_EQ(got.back(), "error: end tag </a> does not match the open element <b> at byte 6");
}

TEST(Tokenizer, EndTagWithNothingOpenIsAnError) {
  EXPECT_EQ(events("</a>"), (Lines{"error: end tag </a> with no open element at byte 0"}));
  EXPECT_EQ(events("<a/></a>").back(), "error: end tag </a> with no open element at byte 4");
}

TEST(Tokenizer, DepthCountsOpenElements) {
  Tokenizer t("<a><b/><c>");
  std::vector<std::size_t> depths;
  while (true) {
    auto e = t.next();
    ASSERT_TRUE(e.has_value());
    if (e->kind == EventKind::EndOfInput) break;
    depths.push_back(t.depth());
  }
  EXPECT_EQ(depths, (std::vector<std::size_t>{1, 1, 2}));
}

TEST(Tokenizer, MalformedAttributesAreSkippedOrFail) {
  struct Case {
    const char* doc;
    Lines skipped;
  };
  const Case cases[] = {
      {"<a k v=\"1\"/>", {"empty a v=1"}},
      {"<a k=1 v=\"2\">", {"start a v=2"}},
      {"<a k=x/>", {"empty a"}},
      {"<a =\"x>y\" v='3'/>", {"empty a v=3"}},
      {"<a k v>", {"start a"}},
      {"<a k=>", {"start a"}},
      {"<a / v=\"1\">", {"start a v=1"}},
      {"<a x=\"1\"y=\"2\">", {"start a x=1 y=2"}},
  };
  Options fail;
  fail.malformed_attribute = MalformedAttribute::Fail;
  for (const Case& c : cases) {
    EXPECT_EQ(events(c.doc), c.skipped) << c.doc;
    const Lines failed = events(c.doc, fail);
    const bool well_formed = std::string(c.doc) == "<a x=\"1\"y=\"2\">";
    EXPECT_EQ(failed.back().starts_with("error: "), !well_formed) << c.doc;
  }
  EXPECT_EQ(events("<a k=1>", fail).back(), "error: attribute value without quotes in tag <a> at byte 3");
}

TEST(Tokenizer, RepeatedAttributesAreKeptOrFail) {
  EXPECT_EQ(events("<a k=\"1\" k=\"2\"/>"), (Lines{"empty a k=1 k=2"}));
  Options fail;
  fail.repeated_attribute = RepeatedAttribute::Fail;
  EXPECT_EQ(events("<a k=\"1\" j=\"2\" k=\"3\"/>", fail), (Lines{"error: repeated attribute k"}));
  // Many attributes: the check switches to a set and still finds the repeat.
  std::string many = "<a";
  for (int i = 0; i < 100; ++i) many += " n" + std::to_string(i) + "=\"\"";
  EXPECT_EQ(events(many + "/>", fail), (Lines{"empty a" + std::string([] {
                                                std::string s;
                                                for (int i = 0; i < 100; ++i) s += " n" + std::to_string(i) + "=";
                                                return s;
                                              }())}));
  EXPECT_EQ(events(many + " n57=\"x\"/>", fail), (Lines{"error: repeated attribute n57"}));
}

TEST(Tokenizer, QuotedGreaterThanDoesNotEndATag) {
  EXPECT_EQ(events("<a k=\"x>y\" j='\"'>"), (Lines{"start a k=x>y j=\""}));
}

TEST(Tokenizer, UnclosedAndBrokenMarkupIsAnError) {
  const char* docs[] = {
      "<a", "<a k=\"v>", "<!-- x",   "<![CDATA[ x", "<?pi x", "<!DOCTYPE a [", "<!ELEMENT a>", "< a>",
      "<>", "</a",       "<a></ a>", "<a></>",      "<a=b>",  "<a\"b>",        "<? x?>",
  };
  for (const char* doc : docs) {
    const Lines got = events(doc);
    ASSERT_FALSE(got.empty()) << doc;
    EXPECT_TRUE(got.back().starts_with("error: ")) << doc << " -> " << got.back();
  }
}

TEST(Tokenizer, ErrorIsStickyAndEndRepeats) {
  Tokenizer bad("<a>&</a>");
  ASSERT_TRUE(bad.next().has_value());
  auto first = bad.next();
  ASSERT_FALSE(first.has_value());
  auto second = bad.next();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(first.error().message, second.error().message);

  Tokenizer good("<a/>");
  ASSERT_TRUE(good.next().has_value());
  EXPECT_EQ(good.next()->kind, EventKind::EndOfInput);
  EXPECT_EQ(good.next()->kind, EventKind::EndOfInput);
}

TEST(Tokenizer, EntityDeclarationsAreNeverExpanded) {
  // A "billion laughs" document: the references arrive by name only.
  const std::string doc =
      "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>";
  EXPECT_EQ(events(doc).back(), "end lolz");
  EXPECT_EQ(events(doc)[2], "ref lol2");
}

TEST(Tokenizer, DeepAndLongInputsStayLinear) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<e>";
  Tokenizer t(deep);
  std::size_t count = 0;
  while (true) {
    auto e = t.next();
    ASSERT_TRUE(e.has_value());
    if (e->kind == EventKind::EndOfInput) break;
    ++count;
  }
  EXPECT_EQ(count, 100000u);
  EXPECT_EQ(t.depth(), 100000u);
}

// Events cover the input without gap or overlap, whatever the input holds
// and whatever the settings; slices lie inside their event.
TEST(Tokenizer, EventsTileMutatedInputsUnderEverySetting) {
  const std::string seed =
      "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE d [<!ENTITY e 'v'>]><d a=\"1\" b='&amp;'>"
      "t &lt; <e/><![CDATA[x]]><!-- c --><?p q?><f g=h i>j</f></d>";
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const char alphabet[] = "<>/!?[]-=&;'\" a#x\n";
  for (int round = 0; round < 3000; ++round) {
    std::string doc = seed;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % (doc.size() + 1);
      switch (next() % 3) {
        case 0:
          doc.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]);
          break;
        case 1:
          if (at < doc.size()) doc.erase(at, 1);
          break;
        default:
          if (at < doc.size()) doc[at] = static_cast<char>(next() & 0xFF);
          break;
      }
    }
    for (int variant = 0; variant < 8; ++variant) {
      Options o;
      o.check_end_names = variant & 1;
      o.malformed_attribute = (variant & 2) ? MalformedAttribute::Fail : MalformedAttribute::Skip;
      o.references = (variant & 4) ? References::Verbatim : References::Split;
      o.repeated_attribute = (variant & 2) ? RepeatedAttribute::Fail : RepeatedAttribute::Keep;
      Tokenizer t(doc, o);
      std::size_t expected_begin = doc.starts_with("\xEF\xBB\xBF") ? 3 : 0;
      auto inside = [&](std::string_view slice, std::size_t b, std::size_t e) {
        return slice.empty() || (slice.data() >= doc.data() + b && slice.data() + slice.size() <= doc.data() + e);
      };
      for (int guard = 0; guard < 10000; ++guard) {
        auto ev = t.next();
        if (!ev) break;
        ASSERT_EQ(ev->begin, expected_begin) << doc;
        ASSERT_LE(ev->end, doc.size());
        if (ev->kind == EventKind::EndOfInput) {
          ASSERT_EQ(ev->begin, doc.size());
          break;
        }
        ASSERT_GT(ev->end, ev->begin) << doc;
        ASSERT_TRUE(inside(ev->name, ev->begin, ev->end) && inside(ev->text, ev->begin, ev->end)) << doc;
        for (const Attribute& a : ev->attributes) {
          ASSERT_TRUE(a.begin >= ev->begin && a.end <= ev->end && a.begin < a.end) << doc;
          ASSERT_TRUE(inside(a.name, a.begin, a.end) && inside(a.value, a.begin, a.end)) << doc;
        }
        expected_begin = ev->end;
      }
    }
  }
}

// Character data of the whole document element in document order, with the
// predefined and numeric references replaced: what xmllint prints for
// "string(/)".
std::string text_content(std::string_view doc) {
  Tokenizer t(doc);
  std::string out;
  while (true) {
    auto e = t.next();
    if (!e) return "error: " + e.error().message;
    if (e->kind == EventKind::EndOfInput) return out;
    if (t.depth() == 0 && e->kind != EventKind::EndTag) continue;
    if (e->kind == EventKind::Text || e->kind == EventKind::CData) out += e->text;
    if (e->kind == EventKind::Reference) {
      const std::string_view n = e->text;
      if (n == "amp")
        out += '&';
      else if (n == "lt")
        out += '<';
      else if (n == "gt")
        out += '>';
      else if (n == "quot")
        out += '"';
      else if (n == "apos")
        out += '\'';
      else
        out += "?";
    }
  }
}

TEST(Tokenizer, AgreesWithXmllintOnTheInstalledLensDatabase) {
  OSPRANE_REQUIRE_TOOL("xmllint");
  const std::filesystem::path dir = "/usr/share/lensfun/version_1";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "Lensfun data is not installed";
  int checked = 0;
  for (const char* file : {"slr-canon.xml", "mil-sony.xml", "compact-fujifilm.xml", "rf-leica.xml"}) {
    const auto path = dir / file;
    if (!std::filesystem::exists(path)) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string doc = buffer.str();

    std::size_t elements = 0, attributes = 0;
    Tokenizer t(doc, Options{.check_end_names = true});
    while (true) {
      auto e = t.next();
      ASSERT_TRUE(e.has_value()) << file << ": " << e.error().message;
      if (e->kind == EventKind::EndOfInput) break;
      if (e->kind == EventKind::StartTag || e->kind == EventKind::EmptyTag) {
        ++elements;
        attributes += e->attributes.size();
      }
    }
    EXPECT_EQ(t.depth(), 0u);
    int status = 0;
    const std::string q = "'" + path.string() + "'";
    EXPECT_EQ(osprane::testing::run_command("xmllint --xpath 'count(//*)' " + q, &status), std::to_string(elements) + "\n");
    EXPECT_EQ(osprane::testing::run_command("xmllint --xpath 'count(//@*)' " + q, &status), std::to_string(attributes) + "\n");
    std::string expected = osprane::testing::run_command("xmllint --xpath 'string(/)' " + q, &status);
    EXPECT_EQ(status, 0);
    if (expected.ends_with('\n')) expected.pop_back();  // xmllint ends its output with a line end
    EXPECT_EQ(text_content(doc), expected) << file;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "none of the sample files is installed";
}

TEST(Tokenizer, AgreesWithXmllintOnReferencesAndCData) {
  OSPRANE_REQUIRE_TOOL("xmllint");
  osprane::testing::TempDir dir;
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- c -->\n<r x=\"1\">a &amp;&lt;&gt;&quot;&apos; <b k='v'/>\n"
      "<![CDATA[ <raw> &amp; ]]>  <c><d/>tail</c>\r\n</r>\n";
  const auto path = dir.path() / "doc.xml";
  std::ofstream(path, std::ios::binary) << doc;
  int status = 0;
  std::string expected = osprane::testing::run_command("xmllint --xpath 'string(/)' '" + path.string() + "'", &status);
  ASSERT_EQ(status, 0);
  if (expected.ends_with('\n')) expected.pop_back();
  // xmllint normalises the CR LF line end to LF, as every XML processor must.
  std::string ours = text_content(doc);
  for (std::size_t p; (p = ours.find("\r\n")) != std::string::npos;) ours.erase(p, 1);
  EXPECT_EQ(ours, expected);
}

}  // namespace
}  // namespace osprane::xml
