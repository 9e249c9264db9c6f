// Text helpers: lossy UTF-8 decoding, Unicode white-space trimming, byte order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace osprane::base {

// Returns valid UTF-8: every maximal invalid subsequence of the input
// (in the sense of the Unicode standard's "substitution of maximal subparts")
// becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space
// property. The input must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// Orders texts by their bytes, each byte taken as unsigned.
struct ByteLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a.compare(b) < 0; }
};

// Unicode-aware lower-casing (full case mapping, root locale).
std::string to_lower(std::string_view text);

// Equal texts when the ASCII letters A-Z are taken as a-z; every other byte
// compares as it is (fixed value names such as flags and labels).
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Unicode-aware upper-casing (full case mapping, root locale: "ß" becomes
// "SS").
std::string to_upper(std::string_view text);

// The words of a text: the runs between characters with the Unicode
// White_Space property, empty runs left out. Invalid UTF-8 sequences count
// as word characters.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether the text starts with a word character: a Unicode letter or digit
// (alphabetic or numeric) or "_". False for empty text and invalid UTF-8.
bool starts_with_word_character(std::string_view text);

}  // namespace osprane::base
