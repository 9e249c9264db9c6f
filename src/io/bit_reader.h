// Bit readers over bytes in memory, for the entropy-coded samples of raw
// codecs: one template whose policy says how the bytes become a stream of
// bits.
//
// Policies:
//   MsbBits       bytes in order, most significant bit first (lossless JPEG
//                 without stuffing, Nikon and Pentax Huffman rows)
//   LsbBits       bytes in order, least significant bit first (Panasonic and
//                 Olympus style packing)
//   Word16LeBits  16-bit little-endian words, each most significant bit first
//   Word32LeBits  32-bit little-endian words, each most significant bit first
//   JpegBits      most significant bit first with JPEG byte stuffing
//                 (ITU T.81 B.1.1.5): FF 00 reads as FF, and any other FF xx
//                 is a marker that ends the data
//
// Reading never touches a byte outside the span. Past the end of the data
// (or after a marker) the reader supplies zero bits and counts them, so a
// codec can tolerate the few bits of over-read that real files need and
// still report a truncated stream: padded_bits() counts every zero bit
// supplied in place of data, overrun_bits() those the caller has consumed.
// A trailing group shorter than a word is read with its missing bytes as
// zeros (they count as padding); a codec that must ignore such a group reads
// a span cut to whole words.
//
// The cache is 64 bits wide. A refill tops it up one unit (byte or word) at
// a time until more than 64 - unit bits are pending, which leaves at least
// 57 bits for bytes, 49 for 16-bit and 33 for 32-bit words; it loads eight
// bytes at once when that many remain. peek, get and skip take up to 32 bits
// and refill only when fewer bits are pending than asked for, so the number
// of bytes fetched at any point does not depend on how the refill was done.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "io/byte_cursor.h"

namespace osprane::io {

struct MsbBits {
  static constexpr unsigned kUnitBits = 8;
  static constexpr bool kLsbFirst = false;
  static constexpr bool kStuffed = false;
  static std::uint64_t unit(const std::uint8_t* p) { return *p; }
  // The next 64 bits of the stream, first bit highest.
  static std::uint64_t eight(const std::uint8_t* p) { return detail::load_unchecked<std::uint64_t>(p, ByteOrder::Big); }
};

struct LsbBits {
  static constexpr unsigned kUnitBits = 8;
  static constexpr bool kLsbFirst = true;
  static constexpr bool kStuffed = false;
  static std::uint64_t unit(const std::uint8_t* p) { return *p; }
  // The next 64 bits of the stream, first bit lowest.
  static std::uint64_t eight(const std::uint8_t* p) {
    return detail::load_unchecked<std::uint64_t>(p, ByteOrder::Little);
  }
};

struct Word16LeBits {
  static constexpr unsigned kUnitBits = 16;
  static constexpr bool kLsbFirst = false;
  static constexpr bool kStuffed = false;
  static std::uint64_t unit(const std::uint8_t* p) {
    return detail::load_unchecked<std::uint16_t>(p, ByteOrder::Little);
  }
  static std::uint64_t eight(const std::uint8_t* p) {
    const std::uint64_t x = detail::load_unchecked<std::uint64_t>(p, ByteOrder::Big);
    constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
    return ((x & kLow) << 8) | ((x >> 8) & kLow);
  }
};

struct Word32LeBits {
  static constexpr unsigned kUnitBits = 32;
  static constexpr bool kLsbFirst = false;
  static constexpr bool kStuffed = false;
  static std::uint64_t unit(const std::uint8_t* p) {
    return detail::load_unchecked<std::uint32_t>(p, ByteOrder::Little);
  }
  static std::uint64_t eight(const std::uint8_t* p) {
    return std::rotl(detail::load_unchecked<std::uint64_t>(p, ByteOrder::Little), 32);
  }
};

struct JpegBits {
  static constexpr unsigned kUnitBits = 8;
  static constexpr bool kLsbFirst = false;
  static constexpr bool kStuffed = true;
  static std::uint64_t eight(const std::uint8_t* p) { return detail::load_unchecked<std::uint64_t>(p, ByteOrder::Big); }
};

template <class Policy>
class BitReader {
 public:
  static constexpr unsigned kUnitBits = Policy::kUnitBits;
  static constexpr unsigned kUnitBytes = kUnitBits / 8;
  // The most bits one peek, get or skip takes.
  static constexpr unsigned kMaxBits = 32;
  // Bits pending after fill(), at least.
  static constexpr unsigned kFilledBits = 65 - kUnitBits;

  BitReader() = default;
  explicit BitReader(Bytes data) : data_(data) {}
  // The bytes from the cursor's position to its end.
  explicit BitReader(const ByteCursor& cursor) : data_(cursor.rest()) {}

  // The next n bits (0 <= n <= 32) as a number, first bit highest (for
  // LsbBits, first bit lowest), without consuming them.
  std::uint32_t peek(unsigned n) {
    if (bits_ < n) [[unlikely]]
      fill();
    return top(n);
  }
  // Consumes n bits (0 <= n <= 32).
  void skip(unsigned n) {
    if (bits_ < n) [[unlikely]]
      fill();
    drop(n);
  }
  // The next n bits (0 <= n <= 32), consumed.
  std::uint32_t get(unsigned n) {
    if (bits_ < n) [[unlikely]]
      fill();
    const std::uint32_t v = top(n);
    drop(n);
    return v;
  }
  // Consumes any number of bits.
  void skip_bits(std::uint64_t n) {
    while (n > kMaxBits) {
      skip(kMaxBits);
      n -= kMaxBits;
    }
    skip(static_cast<unsigned>(n));
  }

  // Tops the cache up to at least kFilledBits pending bits.
  void fill() {
    if (bits_ >= kFilledBits) return;
    if constexpr (Policy::kStuffed) {
      if (!marker_hit_ && data_.size() - pos_ >= 8) {
        const std::uint64_t x = Policy::eight(data_.data() + pos_);
        if (!has_ff_byte(x)) [[likely]] {
          append_eight(x);
          return;
        }
      }
      while (bits_ < kFilledBits) append_stuffed_byte();
    } else {
      if (data_.size() - pos_ >= 8) [[likely]] {
        append_eight(Policy::eight(data_.data() + pos_));
        return;
      }
      while (bits_ < kFilledBits) append_unit();
    }
  }

  // Bits consumed since the start or the last reset, zero bits included.
  std::uint64_t consumed_bits() const { return loaded_ - bits_; }
  // The next byte not yet loaded into the cache. For JpegBits after a
  // marker, the position of its FF byte.
  std::size_t byte_position() const { return pos_; }
  // Bits loaded but not yet consumed.
  unsigned pending_bits() const { return bits_; }
  // Zero bits supplied in place of data since the start or the last reset.
  std::uint64_t padded_bits() const { return padded_; }
  // Zero bits supplied in place of data that have been consumed.
  std::uint64_t overrun_bits() const { return padded_ > bits_ ? padded_ - bits_ : 0; }
  // True when every bit of the data has been consumed.
  bool at_end() const {
    if (bits_ > padded_) return false;
    if constexpr (Policy::kStuffed) {
      if (marker_hit_ || marker_at(pos_)) return true;
    }
    return pos_ == data_.size();
  }
  Bytes data() const { return data_; }

  // Drops the pending bits and the padding count and reads on from the
  // byte at `pos` (at most the data's length); clears a marker.
  void reset(std::size_t pos) {
    base::require(pos <= data_.size(), "BitReader::reset past the end of the data");
    pos_ = pos;
    cache_ = 0;
    bits_ = 0;
    padded_ = 0;
    loaded_ = 0;
    marker_hit_ = false;
    marker_ = 0;
  }

  // JpegBits only: whether a marker ended the data, and its code (the byte
  // after FF).
  bool marker_hit() const
    requires Policy::kStuffed
  {
    return marker_hit_;
  }
  std::optional<std::uint8_t> marker() const
    requires Policy::kStuffed
  {
    return marker_hit_ ? std::optional<std::uint8_t>(marker_) : std::nullopt;
  }
  // JpegBits only: the restart step between restart intervals. Drops the
  // pending bits, the padding count and the marker, looks for the next
  // restart marker (FF D0 to FF D7, whatever its number) from the byte
  // position on and reads on after it. False when there is none; the reader
  // is then left empty at the same byte position.
  bool restart()
    requires Policy::kStuffed
  {
    const std::size_t from = pos_;
    reset(from);
    for (std::size_t i = from; i + 1 < data_.size(); ++i) {
      if (data_[i] == 0xFF && data_[i + 1] >= 0xD0 && data_[i + 1] <= 0xD7) {
        pos_ = i + 2;
        return true;
      }
    }
    return false;
  }

 private:
  bool marker_at(std::size_t pos) const {
    return pos + 1 < data_.size() && data_[pos] == 0xFF && data_[pos + 1] != 0x00;
  }

  static bool has_ff_byte(std::uint64_t x) {
    const std::uint64_t y = ~x;  // a byte FF becomes 00
    return ((y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull) != 0;
  }

  std::uint32_t top(unsigned n) const {
    if constexpr (Policy::kLsbFirst) {
      return static_cast<std::uint32_t>(cache_ & ((std::uint64_t{1} << n) - 1));
    } else {
      return static_cast<std::uint32_t>((cache_ >> 32) >> (32 - n));
    }
  }
  void drop(unsigned n) {
    if constexpr (Policy::kLsbFirst) {
      cache_ >>= n;
    } else {
      cache_ <<= n;
    }
    bits_ -= n;
  }

  // Appends the whole units of the 64 stream bits that fit. The bits of the
  // partly fitting unit land in the cache too, beyond the pending ones; they
  // are the stream's next bits, which the next refill ORs in again unchanged
  // (a stuffed load is only taken when none of its eight bytes is FF).
  void append_eight(std::uint64_t stream) {
    const unsigned take = (64 - bits_) / kUnitBits * kUnitBits;
    if constexpr (Policy::kLsbFirst) {
      cache_ |= stream << bits_;
    } else {
      cache_ |= stream >> bits_;
    }
    bits_ += take;
    loaded_ += take;
    pos_ += take / 8;
  }

  void push(std::uint64_t unit) {
    if constexpr (Policy::kLsbFirst) {
      cache_ |= unit << bits_;
    } else {
      cache_ |= unit << (64 - kUnitBits - bits_);
    }
    bits_ += kUnitBits;
    loaded_ += kUnitBits;
  }

  void append_unit() {
    const std::size_t available = data_.size() - pos_;
    if (available >= kUnitBytes) {
      push(Policy::unit(data_.data() + pos_));
      pos_ += kUnitBytes;
    } else if (available > 0) {
      std::uint8_t word[kUnitBytes] = {};
      std::memcpy(word, data_.data() + pos_, available);
      push(Policy::unit(word));
      pos_ = data_.size();
      padded_ += 8 * (kUnitBytes - available);
    } else {
      push(0);
      padded_ += kUnitBits;
    }
  }

  void append_stuffed_byte() {
    std::uint8_t byte = 0;
    if (!marker_hit_ && pos_ < data_.size()) {
      byte = data_[pos_];
      if (byte != 0xFF || pos_ + 1 == data_.size()) {
        ++pos_;
      } else if (!marker_at(pos_)) {
        pos_ += 2;
      } else {
        marker_hit_ = true;
        marker_ = data_[pos_ + 1];
        byte = 0;
        padded_ += 8;
      }
    } else {
      padded_ += 8;
    }
    push(byte);
  }

  Bytes data_;
  std::size_t pos_ = 0;
  std::uint64_t cache_ = 0;
  unsigned bits_ = 0;
  std::uint64_t padded_ = 0;
  std::uint64_t loaded_ = 0;
  bool marker_hit_ = false;
  std::uint8_t marker_ = 0;
};

using MsbBitReader = BitReader<MsbBits>;
using LsbBitReader = BitReader<LsbBits>;
using Word16LeBitReader = BitReader<Word16LeBits>;
using Word32LeBitReader = BitReader<Word32LeBits>;
using JpegBitReader = BitReader<JpegBits>;

}  // namespace osprane::io
