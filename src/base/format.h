// Message formatting for error and log texts: "{}" fields filled in order,
// with a few options:
//   {}        integers in decimal, floating point shortest round-trip
//             ("1.5", "2"), text as it is, bool as true/false
//   {:.N}     floating point with exactly N decimals ("{:.2}" of 1.6 gives
//             "1.60"); also written {:.Nf}
//   {:x} {:X} integers in lower- or upper-case hexadecimal
//   {:#x}     with a "0x" prefix (also {:#X}, prefix "0x", digits upper case)
//   {:0Nx}    zero-padded to N characters, prefix included ("{:#06x}" of 42
//             gives "0x002a"); {:N} pads any field with spaces on the left
//   {{ and }} a literal brace
// A field without an argument, or a malformed field, is a contract failure.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace osprane::base {

namespace format_detail {

struct Arg {
  enum class Kind : std::uint8_t { Signed, Unsigned, Floating, Text, Bool };
  Kind kind;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0.0;
  std::string_view text;
};

template <class T>
Arg make_arg(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::same_as<V, bool>) {
    return Arg{Arg::Kind::Bool, 0, value ? 1u : 0u, 0.0, {}};
  } else if constexpr (std::integral<V> && std::is_signed_v<V>) {
    return Arg{Arg::Kind::Signed, static_cast<std::int64_t>(value), 0, 0.0, {}};
  } else if constexpr (std::integral<V>) {
    return Arg{Arg::Kind::Unsigned, 0, static_cast<std::uint64_t>(value), 0.0, {}};
  } else if constexpr (std::is_enum_v<V>) {
    return make_arg(static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::floating_point<V>) {
    return Arg{Arg::Kind::Floating, 0, 0, static_cast<double>(value), {}};
  } else {
    return Arg{Arg::Kind::Text, 0, 0, 0.0, std::string_view(value)};
  }
}

std::string format_args(std::string_view pattern, const Arg* args, std::size_t count);

}  // namespace format_detail

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format_detail::format_args(pattern, nullptr, 0);
  } else {
    const format_detail::Arg list[] = {format_detail::make_arg(args)...};
    return format_detail::format_args(pattern, list, sizeof...(Args));
  }
}

}  // namespace osprane::base
