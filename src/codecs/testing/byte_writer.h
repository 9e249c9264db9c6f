// Test support: a growing byte buffer with big- and little-endian writers,
// for assembling small files of any format by hand.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace osprane::codecs::testing {

struct ByteWriter {
  std::vector<std::uint8_t> bytes;

  ByteWriter& be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteWriter& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteWriter& text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& raw(const std::vector<std::uint8_t>& v) {
    bytes.insert(bytes.end(), v.begin(), v.end());
    return *this;
  }
  ByteWriter& fill(std::uint8_t v, std::size_t n) {
    bytes.insert(bytes.end(), n, v);
    return *this;
  }
};

}  // namespace osprane::codecs::testing
