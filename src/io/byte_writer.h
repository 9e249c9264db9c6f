// The byte writer beside the cursor: numbers of a chosen width and byte
// order, text and bytes appended to a growing buffer, and lengths or
// offsets written as placeholders and patched once known.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "base/contract.h"
#include "io/bytes.h"

namespace osprane::io {

// Stores the low `width` bytes (0 to 8) of `value` at p in `order`.
inline void store_uint(std::uint8_t* p, std::uint64_t value, unsigned width, ByteOrder order) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned shift = 8 * (order == ByteOrder::Big ? width - 1 - i : i);
    p[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

// Appends the low `width` bytes (0 to 8) of `value` in `order`.
inline void append_uint(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned width, ByteOrder order) {
  base::require(width <= 8, "io::append_uint wider than 8 bytes");
  const std::size_t at = out.size();
  out.resize(at + width);
  store_uint(out.data() + at, value, width, order);
}

// The buffer is public: a writer is a builder, and callers hand its bytes
// on or keep appending through other code.
struct ByteWriter {
  std::vector<std::uint8_t> bytes;
  ByteOrder order = ByteOrder::Big;

  ByteWriter() = default;
  explicit ByteWriter(ByteOrder byte_order) : order(byte_order) {}

  std::size_t size() const { return bytes.size(); }
  std::vector<std::uint8_t> take() && { return std::move(bytes); }

  // The low `width` bytes of `value`: in the writer's order, big-endian or
  // little-endian.
  ByteWriter& uint(std::uint64_t value, unsigned width) {
    append_uint(bytes, value, width, order);
    return *this;
  }
  ByteWriter& be(std::uint64_t value, unsigned width) {
    append_uint(bytes, value, width, ByteOrder::Big);
    return *this;
  }
  ByteWriter& le(std::uint64_t value, unsigned width) {
    append_uint(bytes, value, width, ByteOrder::Little);
    return *this;
  }
  ByteWriter& u8(std::uint64_t value) { return uint(value, 1); }
  ByteWriter& u16(std::uint64_t value) { return uint(value, 2); }
  ByteWriter& u32(std::uint64_t value) { return uint(value, 4); }
  ByteWriter& u64(std::uint64_t value) { return uint(value, 8); }
  // A number of type T with its own bytes (floats as their IEEE bits).
  template <FixedWidth T>
  ByteWriter& put(T value) {
    using U = typename detail::UnsignedOf<sizeof(T)>::type;
    return uint(std::bit_cast<U>(value), sizeof(T));
  }

  ByteWriter& text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& raw(Bytes b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& raw(std::initializer_list<std::uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& fill(std::uint8_t value, std::size_t n) {
    bytes.insert(bytes.end(), n, value);
    return *this;
  }
  // Zero bytes up to the next multiple of `alignment`.
  ByteWriter& align(std::size_t alignment) { return fill(0, (alignment - bytes.size() % alignment) % alignment); }

  // A zero field of `width` bytes to patch later; returns where it lies.
  std::size_t placeholder(unsigned width) {
    const std::size_t at = bytes.size();
    uint(0, width);
    return at;
  }
  // Overwrites `width` bytes at `at` (which must lie inside) in the
  // writer's order.
  void patch(std::size_t at, std::uint64_t value, unsigned width) {
    base::require(width <= 8 && fits(bytes.size(), at, width), "io::ByteWriter::patch outside the bytes");
    store_uint(bytes.data() + at, value, width, order);
  }
  // Patches the field at `at` with the count of bytes written from `from`
  // to the end: a length that counts its own field passes `from` = `at`.
  void patch_length(std::size_t at, unsigned width, std::size_t from) {
    base::require(from <= bytes.size(), "io::ByteWriter::patch_length from past the end");
    patch(at, bytes.size() - from, width);
  }
};

}  // namespace osprane::io
