// Appending big-endian numbers and text to a growing byte buffer: the
// building block of the ISO box and EBML writers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "io/byte_writer.h"

namespace osprane::codecs {

using ByteVec = std::vector<std::uint8_t>;

// Appends the low `n` bytes of `v`, most significant first.
inline void put_be(ByteVec& out, std::uint64_t v, int n) {
  io::append_uint(out, v, static_cast<unsigned>(n), io::ByteOrder::Big);
}
inline void put_u8(ByteVec& out, std::uint64_t v) { put_be(out, v, 1); }
inline void put_u16(ByteVec& out, std::uint64_t v) { put_be(out, v, 2); }
inline void put_u32(ByteVec& out, std::uint64_t v) { put_be(out, v, 4); }
inline void put_u64(ByteVec& out, std::uint64_t v) { put_be(out, v, 8); }
inline void put_text(ByteVec& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void put_bytes(ByteVec& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void put_zeros(ByteVec& out, std::size_t n) { out.insert(out.end(), n, 0); }

}  // namespace osprane::codecs
