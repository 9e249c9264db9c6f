// Entity and character references: the one decoder every XML reader of the
// program uses. The tokenizer only reports references; what a reference
// stands for is decided here, by XML's own rules: the five predefined
// names, "#" with decimal digits and "#x" (small x only) with hexadecimal
// digits. DTD entities are never expanded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace osprane::xml {

// The character a reference stands for, given the text between '&' and
// ';'. One '+' is allowed directly before the digits; the code point must
// fit 32 bits and be a Unicode scalar value (U+0000 included). Nothing for
// anything else: other names, "#X41", "#", "#x", "#+", "#-5", "".
std::optional<char32_t> reference_character(std::string_view name);

// An attribute value with its references replaced. At each '&' the text up
// to the next ';' is tried; when it resolves, the character replaces the
// whole reference, otherwise the '&' stays as a literal character and
// scanning resumes right after it. So an unknown reference, and an '&'
// without a ';' after it, survive as written; replacement is never
// repeated ("&amp;lt;" gives "&lt;").
std::string resolve_references(std::string_view value);

}  // namespace osprane::xml
