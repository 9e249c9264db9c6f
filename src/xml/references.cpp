#include "xml/references.h"

#include <cstdint>

#include "base/text.h"

namespace osprane::xml {
namespace {

constexpr std::uint64_t kMaxCodeValue = 0xFFFF'FFFF;  // the digits must fit 32 bits

std::optional<std::uint32_t> code_value(std::string_view digits, std::uint32_t base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    if (value > kMaxCodeValue) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_scalar_value(std::uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

}  // namespace

std::optional<char32_t> reference_character(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  // XML writes hexadecimal references with a small x only; "&#X41;" is not
  // a reference, and readers keep or drop it as they do unknown names.
  const bool hex = name.starts_with('x');
  if (hex) name.remove_prefix(1);
  const auto value = code_value(name, hex ? 16 : 10);
  if (!value || !is_scalar_value(*value)) return std::nullopt;
  return static_cast<char32_t>(*value);
}

std::string resolve_references(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t amp = value.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(value.substr(i));
      break;
    }
    out.append(value.substr(i, amp - i));
    const std::size_t semi = value.find(';', amp + 1);
    if (semi != std::string_view::npos) {
      if (const auto c = reference_character(value.substr(amp + 1, semi - amp - 1))) {
        base::append_utf8(out, *c);
        i = semi + 1;
        continue;
      }
    }
    out += '&';
    i = amp + 1;
  }
  return out;
}

}  // namespace osprane::xml
