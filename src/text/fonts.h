// The built-in font table: the faces the engine sets text in when it draws
// straight into images (watermarks, slide texts), and the fallback order
// the interface takes from the same table.
//
// The faces are the system's installed fonts, found once per process
// through fontconfig and read whole into memory; a face that is not
// installed is simply absent, so the table may be shorter than its seven
// roles (and empty on a machine without them).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::text {

struct BuiltinFont {
  std::string name;   // family name
  std::string style;  // "Regular" or "Bold"
  std::vector<std::string> scripts;  // ISO 15924 tags the face serves, in order
  std::span<const std::uint8_t> data;  // the whole font file, alive for the process
  std::uint32_t face_index = 0;  // the face inside a collection file (0 for a single face)
};

// The table in its fixed role order (Mincho, proportional Gothic Regular
// and Bold, second Mincho, Simplified Chinese, Arabic, Thai), leaving out
// the roles whose font is not installed. Loaded on first call, thread-safe.
std::span<const BuiltinFont> builtin_fonts();

// The primary Latin face (semi-bold sans-serif) every layout tries first;
// empty when not installed.
const BuiltinFont& primary_font();

// A font file read whole and kept for the process (several table entries
// may share one collection file). Empty when the file cannot be read.
std::span<const std::uint8_t> font_file(const std::string& path);

namespace fonts {

// Tags of the scripts that make an entry a CJK face.
bool is_cjk_script(std::string_view tag);
bool is_cjk(const BuiltinFont& font);

// The CJK entries in table order.
std::vector<const BuiltinFont*> cjk(std::span<const BuiltinFont> table);

// The CJK entries ordered for a script tag and a style name.
std::vector<const BuiltinFont*> cjk_fallback(std::span<const BuiltinFont> table, std::string_view script,
                                             std::string_view style);

// cjk_fallback followed by the other non-Latin entries, matching style
// first. Entries serving only Latin never appear.
std::vector<const BuiltinFont*> ui_fallback(std::span<const BuiltinFont> table, std::string_view script,
                                            std::string_view style);

}  // namespace fonts
}  // namespace osprane::text
