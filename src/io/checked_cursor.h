// A byte cursor whose reads fail with the reader's own error: a component
// makes one with the error a read past the end means to it ("truncated",
// naming the structure being read) and gets std::expected values of its
// own error type from every read. The one shape for checked reads that
// report a component's error.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "io/byte_cursor.h"

namespace osprane::io {

template <class E>
class CheckedCursor {
 public:
  CheckedCursor(ByteCursor cursor, E short_read) : cursor_(cursor), short_read_(std::move(short_read)) {}

  // Numbers at the position, moving past them, in the cursor's byte order
  // unless one is given.
  template <FixedWidth T>
  std::expected<T, E> read(ByteOrder order) { return lift(cursor_.read<T>(order)); }
  template <FixedWidth T>
  std::expected<T, E> read() { return lift(cursor_.read<T>()); }
  std::expected<std::uint8_t, E> u8() { return read<std::uint8_t>(); }
  std::expected<std::uint16_t, E> u16() { return read<std::uint16_t>(); }
  std::expected<std::uint32_t, E> u32() { return read<std::uint32_t>(); }
  std::expected<std::uint64_t, E> u64() { return read<std::uint64_t>(); }
  // An unsigned field of `width` bytes (0 to 8) at the position, moving past it.
  std::expected<std::uint64_t, E> uint(unsigned width) {
    auto value = cursor_.uint_at(cursor_.pos(), width);
    if (!value || !cursor_.skip(width)) return std::unexpected(short_read_);
    return *value;
  }
  // The next n bytes, moving past them.
  std::expected<Bytes, E> bytes(std::uint64_t n) { return lift(cursor_.bytes(n)); }
  std::expected<void, E> skip(std::uint64_t n) { return lift(cursor_.skip(n)); }
  // Fails when `count` entries of at least `min_size` bytes cannot fit in
  // what is left, so that a count read from the data never drives an
  // allocation beyond the data.
  std::expected<void, E> expect(std::uint64_t count, std::uint64_t min_size) const {
    if (min_size != 0 && count > cursor_.remaining() / min_size) return std::unexpected(short_read_);
    return {};
  }

  std::uint64_t pos() const { return cursor_.pos(); }
  std::uint64_t remaining() const { return cursor_.remaining(); }
  bool at_end() const { return cursor_.at_end(); }
  Bytes rest() const { return cursor_.rest(); }
  ByteCursor& cursor() { return cursor_; }
  const ByteCursor& cursor() const { return cursor_; }
  // The error a short read gives.
  const E& short_read() const { return short_read_; }

 private:
  template <class T>
  std::expected<T, E> lift(IoResult<T> result) const {
    if (!result) return std::unexpected(short_read_);
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return *std::move(result);
    }
  }

  ByteCursor cursor_;
  E short_read_;
};

}  // namespace osprane::io
