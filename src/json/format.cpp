#include "json/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace osprane::json {
namespace {

// A finite non-zero number's shortest round-trip digits: value =
// 0.d1d2...dn × 10^(exp + 1), i.e. d1.d2...dn × 10^exp.
struct Digits {
  char d[32];
  int n = 0;
  int exp = 0;
};

template <class F>
Digits shortest(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.d[out.n++] = *p;
  }
  // Strip trailing zeros of the digit string (to_chars gives none, but a
  // single "0" never reaches here).
  while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
  int e = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e);
  out.exp = e;
  return out;
}

// Plain decimal: at least one digit on each side of the point.
void append_plain(std::string& out, const Digits& g) {
  if (g.exp >= 0) {
    const int int_digits = g.exp + 1;
    for (int i = 0; i < int_digits; ++i) out += i < g.n ? g.d[i] : '0';
    out += '.';
    if (g.n > int_digits) out.append(g.d + int_digits, static_cast<std::size_t>(g.n - int_digits));
    else out += '0';
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-g.exp - 1), '0');
    out.append(g.d, static_cast<std::size_t>(g.n));
  }
}

void append_exponent(std::string& out, const Digits& g, bool plus_sign) {
  out += g.d[0];
  if (g.n > 1) {
    out += '.';
    out.append(g.d + 1, static_cast<std::size_t>(g.n - 1));
  }
  out += 'e';
  if (g.exp < 0) out += '-';
  else if (plus_sign) out += '+';
  out += std::to_string(g.exp < 0 ? -g.exp : g.exp);
}

// min_exp..max_exp: the decimal exponents written in plain notation.
template <class F>
void append_layout(std::string& out, F value, int min_exp, int max_exp, bool plus_sign) {
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  const Digits g = shortest(value);
  if (g.exp >= min_exp && g.exp <= max_exp) append_plain(out, g);
  else append_exponent(out, g, plus_sign);
}

// The plain-decimal ranges of the written forms. A float carries fewer
// significant digits, so its plain range is narrower at the top (1e+13 is
// already scientific) and one step wider at the bottom (0.000001).
constexpr int kF64PlainMin = -5;
constexpr int kF64PlainMax = 15;
constexpr int kF32PlainMin = -6;
constexpr int kF32PlainMax = 12;

template <class F>
void append_written(std::string& out, F value, int plain_min, int plain_max) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_layout(out, value, plain_min, plain_max, true);
}

template <class F>
void append_debug(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  append_layout(out, value, -4, 15, false);
}

}  // namespace

void append_f64(std::string& out, double value) { append_written(out, value, kF64PlainMin, kF64PlainMax); }
void append_f32(std::string& out, float value) { append_written(out, value, kF32PlainMin, kF32PlainMax); }

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

std::string format_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  struct Sink {
    std::string& s;
    void put(char c) { s.push_back(c); }
    void write(std::string_view v) { s.append(v); }
  } sink{out};
  out += '"';
  write_escaped(sink, text);
  out += '"';
}

std::string describe_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  append_layout(out, value, -5, 15, false);
  return out;
}

void append_debug_f64(std::string& out, double value) { append_debug(out, value); }
void append_debug_f32(std::string& out, float value) { append_debug(out, value); }

void append_debug_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex_escape = [&](unsigned cp) {
    out += "\\u{";
    char buf[8];
    int n = 0;
    do { buf[n++] = kHex[cp & 15]; cp >>= 4; } while (cp != 0);
    while (n > 0) out += buf[--n];
    out += '}';
  };
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      hex_escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 control characters (U+0080..U+009F).
      hex_escape(static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace osprane::json
