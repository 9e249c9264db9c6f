// The fixed byte forms of numbers and strings in written JSON, and the
// descriptive forms used in error and debug texts.
#pragma once

#include <string>
#include <string_view>

namespace osprane::json {

// Stored documents and the settings hash depend on these bytes, so they are
// fixed: shortest round-trip digits; plain decimal with at least one digit
// on each side of the point when the decimal exponent E of the first digit
// is from -5 to 15 (100.0, 0.00001); otherwise d[.ddd]e+E / e-E (1e+16,
// 1.5e-7); 0.0 and -0.0; NaN and infinities as null.
void append_f64(std::string& out, double value);
// The same layout applied to the shortest digits of the float (0.1f -> 0.1),
// except that plain decimal covers E from -6 to 12 (0.000001, then 1e+13).
void append_f32(std::string& out, float value);
std::string format_f64(double value);
std::string format_f32(float value);

// A JSON string in quotes: \" \\ \b \t \n \f \r, other bytes below 0x20 as
// \u00xx (lowercase hex), every other byte (slash, DEL, non-ASCII) as is.
void append_quoted(std::string& out, std::string_view text);

// Writes the escaped form of `text` (without the quotes) piecewise into a
// byte sink, so that long runs of plain bytes go out in one write.
template <class Sink>
void write_escaped(Sink& sink, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    if (i > run) sink.write(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': sink.write("\\\""); break;
      case '\\': sink.write("\\\\"); break;
      case '\b': sink.write("\\b"); break;
      case '\t': sink.write("\\t"); break;
      case '\n': sink.write("\\n"); break;
      case '\f': sink.write("\\f"); break;
      case '\r': sink.write("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        sink.write(std::string_view(esc, 6));
      }
    }
  }
  if (run < text.size()) sink.write(text.substr(run));
}

// Forms used inside error messages ("floating point `1e21`"): the shortest
// digits, plain decimal for E from -5 to 15, else d.ddde21 / e-7 (no plus).
std::string describe_f64(double value);

// Debug-text forms: floats as plain decimal for 1e-4 <= |x| < 1e16 (with
// ".0" for whole numbers), else d.ddde16 / e-5; NaN, inf, -inf. Strings in
// double quotes with \" \\ \n \r \t \0 and \u{..} escapes for other
// control characters.
void append_debug_f64(std::string& out, double value);
void append_debug_f32(std::string& out, float value);
void append_debug_string(std::string& out, std::string_view text);

}  // namespace osprane::json
