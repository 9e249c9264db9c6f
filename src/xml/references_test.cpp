#include "xml/references.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace osprane::xml {
namespace {

TEST(XmlReferences, WhatEachNameStandsFor) {
  struct Case {
    std::string name;
    std::optional<char32_t> c;
  };
  const Case cases[] = {
      {"lt", U'<'},
      {"gt", U'>'},
      {"amp", U'&'},
      {"quot", U'"'},
      {"apos", U'\''},
      {"#65", U'A'},
      {"#+65", U'A'},
      {"#x41", U'A'},
      {"#x+41", U'A'},
      {"#xe9", U'\xE9'},
      {"#xE9", U'\xE9'},
      {"#0", U'\0'},
      {"#0000000065", U'A'},
      {"#x10FFFF", 0x10FFFF},
      {"#1114111", 0x10FFFF},
      {"#xD7FF", 0xD7FF},
      {"#xE000", 0xE000},
      // Only a small x opens a hexadecimal reference, as in XML.
      {"#X41", std::nullopt},
      {"#X+41", std::nullopt},
      {"#", std::nullopt},
      {"#x", std::nullopt},
      {"#+", std::nullopt},
      {"#x+", std::nullopt},
      {"#++65", std::nullopt},
      {"#-5", std::nullopt},
      {"#x-5", std::nullopt},
      {"", std::nullopt},
      {"nbsp", std::nullopt},
      {"AMP", std::nullopt},
      {"amp ", std::nullopt},
      {"#xD800", std::nullopt},
      {"#xDFFF", std::nullopt},
      {"#55296", std::nullopt},
      {"#x110000", std::nullopt},
      {"#xFFFFFFFF", std::nullopt},
      {"#x100000000", std::nullopt},
      {"#4294967295", std::nullopt},
      {"#4294967296", std::nullopt},
      {"#99999999999999999999999", std::nullopt},
      {"#x1g", std::nullopt},
      {"#6a", std::nullopt},
      {"#1 ", std::nullopt},
      {" #1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(reference_character(c.name), c.c) << '"' << c.name << '"';
}

TEST(XmlReferences, AttributeValuesKeepWhatDoesNotResolve) {
  struct Case {
    std::string value;
    std::string resolved;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a &foo; b &amp; c &#x41", "a &foo; b & c &#x41"},
      {"&amp;&lt;&#x41;&#65;&bogus; & x", "&<AA&bogus; & x"},
      {"&&lt;", "&<"},
      {"&amp;lt;", "&lt;"},  // replaced once, never again
      {"x&", "x&"},
      {"&;", "&;"},
      {"&#X41;", "&#X41;"},
      {"&#233;&#xE9;", "\xC3\xA9\xC3\xA9"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#0;", std::string(1, '\0')},
      // The first ';' after an '&' closes it, even past another '&'.
      {"&a&amp;", "&a&"},
      {" a\r\n\tb ", " a\r\n\tb "},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_references(c.value), c.resolved) << '"' << c.value << '"';
}

}  // namespace
}  // namespace osprane::xml
