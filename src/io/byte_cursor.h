// The bounds-checked byte cursor: a position in bytes held in memory, a
// byte order, sub-ranges, and reads that each return an error value instead
// of touching a byte outside the data.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "io/bytes.h"

namespace osprane::io {

enum class IoError : std::uint8_t {
  Truncated,  // the read or range runs past the end of the data
  Overflow,   // an offset plus a length does not fit in 64 bits
};

// A short English description, for logs and test output.
std::string_view message(IoError error);

template <class T>
using IoResult = std::expected<T, IoError>;

class ByteCursor {
 public:
  ByteCursor() = default;
  // A cursor at the start of `data`. `origin` is where data[0] lies in the
  // outermost buffer, so that sub-cursors can report absolute positions.
  explicit ByteCursor(Bytes data, ByteOrder order = ByteOrder::Big, std::uint64_t origin = 0)
      : data_(data), order_(order), origin_(origin) {}

  Bytes data() const { return data_; }
  // The bytes from the position to the end.
  Bytes rest() const { return data_.subspan(pos_); }
  std::uint64_t size() const { return data_.size(); }
  std::uint64_t pos() const { return pos_; }
  std::uint64_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  // Where byte 0 and the position lie in the outermost buffer.
  std::uint64_t origin() const { return origin_; }
  std::uint64_t absolute_pos() const { return origin_ + pos_; }

  ByteOrder order() const { return order_; }
  void set_order(ByteOrder order) { order_ = order; }

  // True when [offset, offset + length), counted from byte 0, lies inside.
  bool fits(std::uint64_t offset, std::uint64_t length) const { return io::fits(data_.size(), offset, length); }

  // Moving. A failed move leaves the position where it was.
  IoResult<void> seek(std::uint64_t pos) {
    if (pos > data_.size()) [[unlikely]]
      return std::unexpected(IoError::Truncated);
    pos_ = pos;
    return {};
  }
  IoResult<void> skip(std::uint64_t n) {
    if (n > remaining()) [[unlikely]]
      return std::unexpected(IoError::Truncated);
    pos_ += n;
    return {};
  }

  // Sub-ranges share the bytes and the byte order and start at their own
  // position 0. `sub` counts from byte 0, `sub_from_here` from the position;
  // neither moves this cursor. `take` is `sub_from_here` followed by a skip.
  IoResult<ByteCursor> sub(std::uint64_t offset, std::uint64_t length) const {
    if (!fits(offset, length)) [[unlikely]]
      return std::unexpected(range_error(offset, length));
    return ByteCursor(data_.subspan(offset, length), order_, origin_ + offset);
  }
  IoResult<ByteCursor> sub_from_here(std::uint64_t length) const { return sub(pos_, length); }
  // The bytes from `offset` to the end.
  IoResult<ByteCursor> sub_to_end(std::uint64_t offset) const {
    if (offset > data_.size()) [[unlikely]]
      return std::unexpected(IoError::Truncated);
    return ByteCursor(data_.subspan(offset), order_, origin_ + offset);
  }
  IoResult<ByteCursor> take(std::uint64_t length) {
    auto part = sub_from_here(length);
    if (part) pos_ += length;
    return part;
  }

  // The next n bytes, moving past them.
  IoResult<Bytes> bytes(std::uint64_t n) {
    if (n > remaining()) [[unlikely]]
      return std::unexpected(IoError::Truncated);
    const Bytes out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // The n bytes at `offset`, without moving.
  IoResult<Bytes> bytes_at(std::uint64_t offset, std::uint64_t n) const {
    if (!fits(offset, n)) [[unlikely]]
      return std::unexpected(range_error(offset, n));
    return data_.subspan(offset, n);
  }
  // True when the bytes at `offset` are `text` (which may hold NULs).
  bool matches(std::uint64_t offset, std::string_view text) const {
    return fits(offset, text.size()) && starts_with(data_.subspan(offset), text);
  }

  // Numbers at the position, moving past them: in the cursor's byte order,
  // or in the order the name or argument gives.
  template <FixedWidth T>
  IoResult<T> read(ByteOrder order) {
    if (sizeof(T) > remaining()) [[unlikely]]
      return std::unexpected(IoError::Truncated);
    const T v = detail::load_unchecked<T>(data_.data() + pos_, order);
    pos_ += sizeof(T);
    return v;
  }
  template <FixedWidth T>
  IoResult<T> read() { return read<T>(order_); }

  IoResult<std::uint8_t> u8() { return read<std::uint8_t>(); }
  IoResult<std::int8_t> i8() { return read<std::int8_t>(); }
  IoResult<std::uint16_t> u16() { return read<std::uint16_t>(); }
  IoResult<std::uint32_t> u32() { return read<std::uint32_t>(); }
  IoResult<std::uint64_t> u64() { return read<std::uint64_t>(); }
  IoResult<std::int16_t> i16() { return read<std::int16_t>(); }
  IoResult<std::int32_t> i32() { return read<std::int32_t>(); }
  IoResult<std::int64_t> i64() { return read<std::int64_t>(); }
  IoResult<float> f32() { return read<float>(); }
  IoResult<double> f64() { return read<double>(); }
  IoResult<std::uint16_t> u16be() { return read<std::uint16_t>(ByteOrder::Big); }
  IoResult<std::uint16_t> u16le() { return read<std::uint16_t>(ByteOrder::Little); }
  IoResult<std::uint32_t> u32be() { return read<std::uint32_t>(ByteOrder::Big); }
  IoResult<std::uint32_t> u32le() { return read<std::uint32_t>(ByteOrder::Little); }
  IoResult<std::uint64_t> u64be() { return read<std::uint64_t>(ByteOrder::Big); }
  IoResult<std::uint64_t> u64le() { return read<std::uint64_t>(ByteOrder::Little); }

  // The number at the position without moving.
  template <FixedWidth T>
  IoResult<T> peek(ByteOrder order) const { return at<T>(pos_, order); }
  template <FixedWidth T>
  IoResult<T> peek() const { return at<T>(pos_, order_); }

  // The number at `offset` (from byte 0) without moving.
  template <FixedWidth T>
  IoResult<T> at(std::uint64_t offset, ByteOrder order) const {
    if (!fits(offset, sizeof(T))) [[unlikely]]
      return std::unexpected(range_error(offset, sizeof(T)));
    return detail::load_unchecked<T>(data_.data() + offset, order);
  }
  template <FixedWidth T>
  IoResult<T> at(std::uint64_t offset) const { return at<T>(offset, order_); }

  // An unsigned number of `width` bytes (0 to 8, a contract) at `offset`,
  // for fields whose width the data itself gives.
  IoResult<std::uint64_t> uint_at(std::uint64_t offset, unsigned width, ByteOrder order) const {
    base::require(width <= 8, "ByteCursor::uint_at wider than 8 bytes");
    if (!fits(offset, width)) [[unlikely]]
      return std::unexpected(range_error(offset, width));
    return detail::load_uint_unchecked(data_.data() + offset, width, order);
  }
  IoResult<std::uint64_t> uint_at(std::uint64_t offset, unsigned width) const { return uint_at(offset, width, order_); }

 private:
  static IoError range_error(std::uint64_t offset, std::uint64_t length) {
    std::uint64_t end;
    return __builtin_add_overflow(offset, length, &end) ? IoError::Overflow : IoError::Truncated;
  }

  Bytes data_;
  std::uint64_t pos_ = 0;
  ByteOrder order_ = ByteOrder::Big;
  std::uint64_t origin_ = 0;
};

}  // namespace osprane::io
