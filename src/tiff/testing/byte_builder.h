// Test support: assembling byte streams by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/testing/file_bytes.h"
#include "io/bytes.h"
#include "tiff/tiff.h"

namespace osprane::tiff::testing {

class ByteBuilder {
 public:
  explicit ByteBuilder(ByteOrder order = ByteOrder::Little) : order_(order) {}

  ByteBuilder& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  ByteBuilder& u16(std::uint16_t v) {
    put_u16(order_, bytes_, v);
    return *this;
  }
  ByteBuilder& u32(std::uint32_t v) {
    put_u32(order_, bytes_, v);
    return *this;
  }
  ByteBuilder& u64(std::uint64_t v) {
    put_u64(order_, bytes_, v);
    return *this;
  }
  ByteBuilder& text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  ByteBuilder& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  ByteBuilder& append(const std::vector<std::uint8_t>& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // A classic entry: tag, type, count, 4-byte value field.
  ByteBuilder& entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field) {
    return u16(tag).u16(type).u32(count).u32(field);
  }
  // A classic entry whose value field holds up to four bytes, left-aligned.
  ByteBuilder& entry_inline(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                            std::vector<std::uint8_t> field) {
    u16(tag).u16(type).u32(count);
    field.resize(4, 0);
    return append(field);
  }
  // A classic entry holding one SHORT.
  ByteBuilder& entry_short(std::uint16_t tag, std::uint16_t v) { return u16(tag).u16(3).u32(1).u16(v).u16(0); }
  // A classic entry holding one LONG.
  ByteBuilder& entry_long(std::uint16_t tag, std::uint32_t v) { return entry(tag, 4, 1, v); }

  void patch_u32(std::size_t position, std::uint32_t v) {
    std::vector<std::uint8_t> b;
    put_u32(order_, b, v);
    std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position));
  }

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  ByteOrder order_;
  std::vector<std::uint8_t> bytes_;
};

// The bytes of `v` as the readers take them.
inline io::Bytes view(const std::vector<std::uint8_t>& v) { return io::Bytes(v.data(), v.size()); }

using osprane::testing::read_file;

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace osprane::tiff::testing
