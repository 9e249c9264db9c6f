#include "lensdb/xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace osprane::lensdb::xml {
namespace {

// A compact picture of a tree: name{attrs}[text](children...).
std::string show(const Node& n) {
  std::string out = n.name;
  for (const auto& [k, v] : n.attrs) out += " " + k + "=" + v;
  if (!n.text.empty()) out += "[" + n.text + "]";
  if (!n.children.empty()) {
    out += "(";
    for (std::size_t i = 0; i < n.children.size(); ++i) out += (i ? "," : "") + show(n.children[i]);
    out += ")";
  }
  return out;
}

std::string show_parse(std::string_view text) {
  auto root = parse(text);
  if (!root) return "error: " + root.error().display();
  return show(*root);
}

TEST(LensXml, BuildsTheTree) {
  struct Case {
    const char* text;
    const char* tree;
  };
  const Case cases[] = {
      {"<a>x<b/>y</a>", "#root(a[xy](b))"},
      {"<a><b></a>", "#root(a(b))"},  // the end tag closes b; a closes at the end
      {"<x>1 &amp;lt; 2</x>", "#root(x[1 &lt; 2])"},
      {"<x>&#233;&#xE9;&#XE9;&nbsp;</x>", "#root(x[\xC3\xA9\xC3\xA9])"},
      {"<x><![CDATA[a &amp; b]]></x>", "#root(x[a &amp; b])"},
      {"<a k=\"1\" k=\"2\"/>", "#root(a k=1 k=2)"},
      {"\n<a>\n <b/>\n</a>\n", "#root[\n\n](a[\n \n](b))"},
      {"<?xml version=\"1.0\"?><!-- c --><!-- d -->", "#root"},
      {"", "#root"},
      {"\xEF\xBB\xBF<a/>", "#root(a)"},
      {"<ns:a xmlns:ns=\"u\"/>", "#root(ns:a xmlns:ns=u)"},
      {"<a k v=\"1\" w=2 x='3'/>", "#root(a v=1 x=3)"},  // malformed attributes dropped
      {"<a><b></c></a>", "#root(a(b))"},                 // end-tag names are not compared
      {"<a/><b/>", "#root(a,b)"},
      {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", "#root(a)"},  // never expanded
  };
  for (const Case& c : cases) EXPECT_EQ(show_parse(c.text), c.tree) << c.text;
}

TEST(LensXml, MalformedDocumentsFailWithXml) {
  for (const char* text : {"</a>", "<x>a & b</x>", "<a", "<!-- x", "<a></a></a>"}) {
    auto root = parse(text);
    ASSERT_FALSE(root.has_value()) << text;
    EXPECT_EQ(root.error().kind, Error::Kind::Xml) << text;
    EXPECT_TRUE(root.error().display().starts_with("lens database: invalid XML: ")) << root.error().display();
  }
}

TEST(LensXml, NestingLimit) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    return s;
  };
  EXPECT_TRUE(parse(nested(32)).has_value());
  EXPECT_TRUE(parse(nested(31) + "<e/>").has_value());
  for (const std::string& text : {nested(33), nested(32) + "<e/>"}) {
    auto root = parse(text);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error(), Error::too_large());
    EXPECT_EQ(root.error().display(), "lens database: file too large or too deeply nested");
  }
  // Level 32 counted again after closing.
  EXPECT_TRUE(parse(nested(32) + "</e>" + "<e/>").has_value());
}

TEST(LensXml, ElementLimit) {
  std::string many = "<r>";
  for (std::size_t i = 1; i < kMaxElements; ++i) many += "<e/>";
  many += "</r>";
  auto ok = parse(many);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->children.at(0).children.size(), kMaxElements - 1);
  many.insert(many.size() - 4, "<e/>");
  auto too_many = parse(many);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), Error::too_large());
}

TEST(LensXml, Entity) {
  struct Case {
    const char* name;
    std::optional<char32_t> c;
  };
  const Case cases[] = {
      {"lt", U'<'},
      {"gt", U'>'},
      {"amp", U'&'},
      {"quot", U'"'},
      {"apos", U'\''},
      {"#65", U'A'},
      {"#x41", U'A'},
      {"#+65", U'A'},
      {"#x+41", U'A'},
      {"#0", U'\0'},
      {"#xe9", U'\xE9'},
      {"#x10FFFF", 0x10FFFF},
      {"#0000000065", U'A'},
      {"#X41", std::nullopt},
      {"#", std::nullopt},
      {"#x", std::nullopt},
      {"#+", std::nullopt},
      {"#-5", std::nullopt},
      {"", std::nullopt},
      {"nbsp", std::nullopt},
      {"#xD800", std::nullopt},
      {"#x110000", std::nullopt},
      {"#4294967296", std::nullopt},
      {"#x1g", std::nullopt},
      {"#1 ", std::nullopt},
      {"AMP", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(entity(c.name), c.c) << c.name;
}

TEST(LensXml, UnescapeKeepsUnknownReferences) {
  EXPECT_EQ(unescape("a &foo; b &amp; c &#x41"), "a &foo; b & c &#x41");
  EXPECT_EQ(unescape("&&lt;"), "&<");
  EXPECT_EQ(unescape("&amp;lt;"), "&lt;");
  EXPECT_EQ(unescape("x&"), "x&");
  EXPECT_EQ(unescape("&#233;"), "\xC3\xA9");
  // Whitespace and line ends stay as written.
  EXPECT_EQ(unescape(" a\r\n\tb "), " a\r\n\tb ");
  auto root = parse("<a k=\"&#x3C;&bogus;\"/>");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->children[0].attr("k"), "<&bogus;");
}

TEST(LensXml, KidsAndLookups) {
  auto root = parse("<a><b i=\"1\"/><B/><c/><b i=\"2\" i=\"3\"/></a>");
  ASSERT_TRUE(root.has_value());
  const Node& a = root->children.at(0);
  std::string seen;
  for (const Node& b : a.kids("b")) seen += std::string(*b.attr("i"));
  EXPECT_EQ(seen, "12");
  EXPECT_EQ(a.first("c"), &a.children[2]);
  EXPECT_EQ(a.first("C"), nullptr);
  EXPECT_EQ(a.attr("i"), std::nullopt);
}

}  // namespace
}  // namespace osprane::lensdb::xml
