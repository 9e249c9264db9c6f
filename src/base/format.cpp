#include "base/format.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/contract.h"

namespace osprane::base::format_detail {
namespace {

struct FieldOptions {
  bool alternate = false;  // '#'
  bool zero_pad = false;   // '0'
  std::size_t width = 0;
  int precision = -1;
  char type = 0;  // 0, 'x', 'X', 'f'
};

FieldOptions parse_options(std::string_view options) {
  FieldOptions s;
  std::size_t i = 0;
  if (i < options.size() && options[i] == '#') {
    s.alternate = true;
    ++i;
  }
  if (i < options.size() && options[i] == '0') {
    s.zero_pad = true;
    ++i;
  }
  while (i < options.size() && options[i] >= '0' && options[i] <= '9') s.width = s.width * 10 + (options[i++] - '0');
  if (i < options.size() && options[i] == '.') {
    ++i;
    s.precision = 0;
    require(i < options.size() && options[i] >= '0' && options[i] <= '9', "format: precision without digits");
    while (i < options.size() && options[i] >= '0' && options[i] <= '9') s.precision = s.precision * 10 + (options[i++] - '0');
  }
  if (i < options.size() && (options[i] == 'x' || options[i] == 'X' || options[i] == 'f')) s.type = options[i++];
  require(i == options.size(), "format: unknown field option");
  return s;
}

std::string digits_of(const Arg& arg, const FieldOptions& options, bool& negative) {
  std::array<char, 128> buffer{};
  char* const first = buffer.data();
  char* const last = buffer.data() + buffer.size();
  negative = false;
  switch (arg.kind) {
    case Arg::Kind::Bool:
      return arg.u ? "true" : "false";
    case Arg::Kind::Text:
      return std::string(arg.text);
    case Arg::Kind::Signed:
    case Arg::Kind::Unsigned: {
      std::uint64_t magnitude = arg.u;
      if (arg.kind == Arg::Kind::Signed) {
        negative = arg.i < 0;
        magnitude = negative ? 0 - static_cast<std::uint64_t>(arg.i) : static_cast<std::uint64_t>(arg.i);
      }
      const int base = options.type == 'x' || options.type == 'X' ? 16 : 10;
      auto result = std::to_chars(first, last, magnitude, base);
      std::string text(first, result.ptr);
      if (options.type == 'X') {
        for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
      }
      return text;
    }
    case Arg::Kind::Floating: {
      double value = arg.f;
      negative = std::signbit(value) && !std::isnan(value);
      value = std::fabs(value);
      if (std::isnan(value)) return "NaN";
      if (std::isinf(value)) return "inf";
      auto result = options.precision >= 0
                        ? std::to_chars(first, last, value, std::chars_format::fixed, options.precision)
                        : std::to_chars(first, last, value);
      require(result.ec == std::errc(), "format: number too long");
      return std::string(first, result.ptr);
    }
  }
  return {};
}

void append_field(std::string& out, const Arg& arg, const FieldOptions& options) {
  bool negative = false;
  const std::string digits = digits_of(arg, options, negative);
  std::string prefix = negative ? "-" : "";
  if (options.alternate && (options.type == 'x' || options.type == 'X')) prefix += "0x";
  const std::size_t length = prefix.size() + digits.size();
  const std::size_t pad = options.width > length ? options.width - length : 0;
  if (options.zero_pad && arg.kind != Arg::Kind::Text && arg.kind != Arg::Kind::Bool) {
    out += prefix;
    out.append(pad, '0');
  } else {
    out.append(pad, ' ');
    out += prefix;
  }
  out += digits;
}

}  // namespace

std::string format_args(std::string_view pattern, const Arg* args, std::size_t count) {
  std::string out;
  out.reserve(pattern.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '}') {
      require(i + 1 < pattern.size() && pattern[i + 1] == '}', "format: single closing brace");
      out += '}';
      ++i;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    const std::size_t close = pattern.find('}', i);
    require(close != std::string_view::npos, "format: unclosed field");
    std::string_view field = pattern.substr(i + 1, close - i - 1);
    FieldOptions options;
    if (!field.empty()) {
      require(field.front() == ':', "format: only automatic field numbers are supported");
      options = parse_options(field.substr(1));
    }
    require(next < count, "format: more fields than arguments");
    append_field(out, args[next++], options);
    i = close;
  }
  return out;
}

}  // namespace osprane::base::format_detail
