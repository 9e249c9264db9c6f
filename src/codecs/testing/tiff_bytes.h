// Test support: small TIFF-structured byte streams assembled by hand, in
// either byte order, for the EXIF summary and the raw sniffer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace osprane::codecs::testing {

struct TestEntry {
  std::uint16_t tag = 0;
  std::uint16_t kind = 0;  // TIFF field type code
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // in file byte order; placed out of line when longer than 4
};

class TiffBuilder {
 public:
  // The 8-byte header with a zero first-directory offset.
  explicit TiffBuilder(bool little_endian) : little_(little_endian) {
    text(little_endian ? "II" : "MM");
    put(42, 2);
    put(0, 4);
  }

  // Values in the stream's byte order.
  std::vector<std::uint8_t> shorts(std::initializer_list<std::uint32_t> values) const { return encode(values, 2); }
  std::vector<std::uint8_t> longs(std::initializer_list<std::uint32_t> values) const { return encode(values, 4); }

  TestEntry short_entry(std::uint16_t tag, std::uint16_t value) const { return {tag, 3, 1, shorts({value})}; }
  TestEntry long_entry(std::uint16_t tag, std::uint32_t value) const { return {tag, 4, 1, longs({value})}; }
  static TestEntry ascii_entry(std::uint16_t tag, std::string_view text) {
    std::vector<std::uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(v.size()), v};
  }

  // Appends a directory (then its out-of-line values) and returns its offset.
  std::uint32_t ifd(const std::vector<TestEntry>& entries, std::uint32_t next = 0) {
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    put(entries.size(), 2);
    std::uint32_t extra = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    for (const TestEntry& e : entries) {
      put(e.tag, 2);
      put(e.kind, 2);
      put(e.count, 4);
      if (e.value.size() <= 4) {
        std::vector<std::uint8_t> field = e.value;
        field.resize(4, 0);
        bytes_.insert(bytes_.end(), field.begin(), field.end());
      } else {
        put(extra, 4);
        extra += static_cast<std::uint32_t>(e.value.size());
      }
    }
    put(next, 4);
    for (const TestEntry& e : entries) {
      if (e.value.size() > 4) bytes_.insert(bytes_.end(), e.value.begin(), e.value.end());
    }
    return at;
  }

  // Points the header at the first directory.
  TiffBuilder& first(std::uint32_t offset) {
    patch(4, offset, 4);
    return *this;
  }
  void text(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void raw(const std::vector<std::uint8_t>& v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
  void patch(std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_[at + i] = byte_of(value, i, width);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::uint8_t byte_of(std::uint64_t value, int i, int width) const {
    const int shift = little_ ? 8 * i : 8 * (width - 1 - i);
    return static_cast<std::uint8_t>(value >> shift);
  }
  void put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(byte_of(value, i, width));
  }
  std::vector<std::uint8_t> encode(std::initializer_list<std::uint32_t> values, int width) const {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : values)
      for (int i = 0; i < width; ++i) out.push_back(byte_of(v, i, width));
    return out;
  }

  bool little_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace osprane::codecs::testing
