// Bytes held in memory and the fixed-width numbers stored in them.
//
// Every read of outside bytes goes through this component: the checked
// cursor (byte_cursor.h) for walking untrusted data, the bit readers
// (bit_reader.h) for entropy-coded samples, and the loads below for fields
// of a table whose bounds were checked before.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/contract.h"

namespace osprane::io {

// A read-only view of bytes owned by someone else.
using Bytes = std::span<const std::uint8_t>;

// The order of the bytes of a multi-byte number: TIFF "II" is Little, "MM" Big.
enum class ByteOrder : std::uint8_t { Little, Big };

// This machine's order, in which libraries hand over decoded samples.
inline constexpr ByteOrder NATIVE_ORDER = std::endian::native == std::endian::big ? ByteOrder::Big : ByteOrder::Little;

// The numbers the loads handle: integers and IEEE floats of 1, 2, 4 or 8 bytes.
template <class T>
concept FixedWidth = (std::integral<T> || std::floating_point<T>) && !std::same_as<T, bool> &&
                     (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

namespace detail {

template <std::size_t N>
struct UnsignedOf;
template <>
struct UnsignedOf<1> { using type = std::uint8_t; };
template <>
struct UnsignedOf<2> { using type = std::uint16_t; };
template <>
struct UnsignedOf<4> { using type = std::uint32_t; };
template <>
struct UnsignedOf<8> { using type = std::uint64_t; };

// The number at p, which must hold sizeof(T) readable bytes. Only the cursor,
// the bit readers and the checked loads below call it.
template <FixedWidth T>
inline T load_unchecked(const std::uint8_t* p, ByteOrder order) {
  using U = typename UnsignedOf<sizeof(T)>::type;
  U u;
  std::memcpy(&u, p, sizeof u);
  if constexpr (sizeof(U) > 1) {
    if (order != NATIVE_ORDER) u = std::byteswap(u);
  }
  return std::bit_cast<T>(u);
}

// An unsigned number of `width` bytes (0 to 8) at p, which must hold them.
inline std::uint64_t load_uint_unchecked(const std::uint8_t* p, unsigned width, ByteOrder order) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    const unsigned k = order == ByteOrder::Big ? i : width - 1 - i;
    v = (v << 8) | p[k];
  }
  return v;
}

}  // namespace detail

// True when [offset, offset + length) lies inside a buffer of `size` bytes;
// no overflow whatever the arguments.
constexpr bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
  return offset <= size && length <= size - offset;
}

// The number of type T at `offset` of bytes whose bounds the caller has
// already checked: a field of a fixed-size table. Reading outside the bytes
// is a contract failure, not an error of the data.
template <FixedWidth T>
inline T load(Bytes bytes, std::uint64_t offset, ByteOrder order) {
  base::require(fits(bytes.size(), offset, sizeof(T)), "io::load outside the bytes");
  return detail::load_unchecked<T>(bytes.data() + offset, order);
}
template <FixedWidth T>
inline T load_be(Bytes bytes, std::uint64_t offset) {
  return load<T>(bytes, offset, ByteOrder::Big);
}
template <FixedWidth T>
inline T load_le(Bytes bytes, std::uint64_t offset) {
  return load<T>(bytes, offset, ByteOrder::Little);
}

// An unsigned number of `width` bytes (0 to 8; 0 gives 0) at `offset` of
// bytes whose bounds the caller has checked, as load does.
inline std::uint64_t load_uint(Bytes bytes, std::uint64_t offset, unsigned width, ByteOrder order) {
  base::require(width <= 8 && fits(bytes.size(), offset, width), "io::load_uint outside the bytes");
  return detail::load_uint_unchecked(bytes.data() + offset, width, order);
}

// True when the bytes begin with `prefix` (which may hold NULs).
inline bool starts_with(Bytes bytes, std::string_view prefix) {
  if (prefix.empty()) return true;
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The bytes as characters, for comparing and decoding text.
inline std::string_view as_chars(Bytes bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace osprane::io
