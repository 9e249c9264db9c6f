// Numeric helpers shared by every component.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace osprane::base {

// Float to integer, saturating at the integer's bounds; NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  // The integer maximum may round up when converted to F; compare with >= so
  // that the exact power of two above it saturates rather than overflowing.
  if (value >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(value);
}

// Checked integer arithmetic: nothing on overflow.
template <std::integral I>
constexpr std::optional<I> checked_add(I a, I b) {
  I r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <std::integral I>
constexpr std::optional<I> checked_sub(I a, I b) {
  I r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <std::integral I>
constexpr std::optional<I> checked_mul(I a, I b) {
  I r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Saturating integer arithmetic: the result clamped to the type's bounds.
template <std::integral I>
constexpr I saturating_add(I a, I b) {
  I r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<I>) return b < 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
  return std::numeric_limits<I>::max();
}
template <std::integral I>
constexpr I saturating_sub(I a, I b) {
  I r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<I>) return b > 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
  return std::numeric_limits<I>::min();
}

// Division rounding toward minus infinity, also for negative operands
// ((-3) / 4 gives -1, where the built-in operator gives 0). The divisor must
// not be 0, and min / -1 must not be asked of a signed type.
template <std::integral I>
constexpr I floor_div(I a, I b) {
  const I q = a / b;
  if constexpr (std::is_signed_v<I>) {
    if ((a % b != 0) && ((a < 0) != (b < 0))) return q - 1;
  }
  return q;
}

// The remainder matching floor_div: for a positive divisor always in
// [0, b) (-1 mod 4 gives 3, where the built-in operator gives -1).
template <std::integral I>
constexpr I floor_mod(I a, I b) {
  const I r = a % b;
  if constexpr (std::is_signed_v<I>) {
    if (r != 0 && ((r < 0) != (b < 0))) return r + b;
  }
  return r;
}

// IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
// A strict weak order usable with std::sort even when NaNs are present.
constexpr bool total_order_less(double a, double b) {
  auto key = [](double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}
constexpr bool total_order_less(float a, float b) {
  auto key = [](float v) {
    auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  };
  return key(a) < key(b);
}

// Minimum and maximum where a NaN operand yields the other operand.
template <std::floating_point F>
constexpr F nan_min(F a, F b) { return std::fmin(a, b); }
template <std::floating_point F>
constexpr F nan_max(F a, F b) { return std::fmax(a, b); }

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3).
template <std::floating_point F>
constexpr F round_half_away(F v) { return std::round(v); }

// Rounds half away from zero, then converts with saturation (NaN gives 0).
template <std::integral I, std::floating_point F>
constexpr I round_to(F v) { return saturating_cast<I>(round_half_away(v)); }

// Parses the whole text as a decimal number: optional sign, digits with an
// optional point ("5.", ".5" and "5" all count), optional exponent. No
// surrounding white space, no "inf" or "nan", no hexadecimal. Nothing when
// the text is not entirely such a number.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace osprane::base
