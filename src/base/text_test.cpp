#include "base/text.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace osprane::base {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, want;
  };
  const std::string R = kReplacement;
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},            // camera emoji
      {"a\x80" "b", "a" + R + "b"},                         // lone continuation byte
      {"\xC0\xAF", R + R},                                  // overlong: C0 never starts a sequence
      {"\xE2\x82", R},                                      // truncated 3-byte sequence is one subpart
      {"\xE2\x82" "A", R + "A"},
      {"\xED\xA0\x80", R + R + R},                          // surrogate: ED A0 is not a valid prefix
      {"\xF4\x90\x80\x80", R + R + R + R},                  // above U+10FFFF
      {"\xF0\x9F\x93", R},                                  // truncated 4-byte
      {"\xFF\xFE", R + R},
      // The Unicode standard's worked example (Table 3-8).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.want);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want);
  }
}

TEST(Text, LossyUtf8FindsFaultsAtEveryOffsetOfLongAsciiRuns) {
  for (std::size_t before = 0; before < 20; ++before) {
    for (std::size_t after : {0u, 1u, 7u, 8u, 9u, 17u}) {
      std::string in = std::string(before, 'a') + "\xC3" + std::string(after, 'b');
      EXPECT_EQ(utf8_lossy(in), std::string(before, 'a') + kReplacement + std::string(after, 'b'));
      EXPECT_FALSE(is_valid_utf8(in));
      std::string ok = std::string(before, 'a') + "\xC3\xA9" + std::string(after, 'b');
      EXPECT_EQ(utf8_lossy(ok), ok);
      EXPECT_TRUE(is_valid_utf8(ok));
    }
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("  \t\n abc \r\n"), "abc");
  // U+00A0 no-break space, U+3000 ideographic space and U+2029 are White_Space.
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA9"), "x y");
  // U+200B zero width space is not White_Space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_start_white_space(" a "), "a ");
  EXPECT_EQ(trim_end_white_space(" a "), " a");
}

TEST(Text, ByteOrderTreatsBytesAsUnsigned) {
  std::vector<std::string> keys = {"b", "\xC3\xA9", "B", "a", "ab", ""};
  std::sort(keys.begin(), keys.end(), ByteLess{});
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(Text, LowerCasesBeyondAscii) {
  EXPECT_EQ(to_lower("Canon EOS 5D Mark IV"), "canon eos 5d mark iv");
  EXPECT_EQ(to_lower("\xC3\x89LAN"), "\xC3\xA9lan");  // ÉLAN
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x9F"), "\xCF\x83\xCE\xBF");  // ΣΟ -> σο (root locale)
  // Plain ASCII takes a shortcut; a trailing "é" sends the same bytes through
  // the full mapping, which must agree byte for byte.
  for (int c = 0; c < 128; ++c) {
    const std::string ascii(1, static_cast<char>(c));
    EXPECT_EQ(to_lower(ascii) + "\xC3\xA9", to_lower(ascii + "\xC3\x89")) << c;
  }
}

TEST(Text, EqualsIgnoringAsciiCase) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Canon EOS", "cANON eos"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Canon", "Canon "));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // only A-Z fold
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));
}

TEST(Text, UpperCasesWithFullMappings) {
  EXPECT_EQ(to_upper("Nikon Z f"), "NIKON Z F");
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");       // ß -> SS
  EXPECT_EQ(to_upper("\xC3\xA9lan"), "\xC3\x89LAN");        // élan
}

TEST(Text, SplitsOnUnicodeWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space("  Sony  ILCE-7M3 "), (Words{"Sony", "ILCE-7M3"}));
  EXPECT_EQ(split_white_space("A\xC2\xA0" "B\tC\xE3\x80\x80" "D"), (Words{"A", "B", "C", "D"}));  // NBSP, ideographic space
  EXPECT_EQ(split_white_space(" \n "), Words{});
  EXPECT_EQ(split_white_space("a\xFF b"), (Words{"a\xFF", "b"}));
}

TEST(Text, WordCharacters) {
  for (std::string_view word : {"a", "Z", "7", "_", "\xC3\xA9", "\xD9\xA3", "\xE2\x85\xA0x"}) {  // é, Arabic 3, Roman I
    EXPECT_TRUE(starts_with_word_character(word)) << word;
  }
  for (std::string_view other : {"", " a", "-", ".", "\xC2\xA0", "\xFF"}) EXPECT_FALSE(starts_with_word_character(other)) << other;
}

}  // namespace
}  // namespace osprane::base
