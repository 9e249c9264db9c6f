// Test support: PNG files assembled by hand, their image data in stored
// (uncompressed) deflate blocks so that no compressor is needed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "codecs/testing/byte_writer.h"

namespace osprane::codecs::testing {

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A zlib stream of stored blocks.
inline std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& data) {
  ByteWriter w;
  w.raw({0x78, 0x01});
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    const bool last = at + n == data.size();
    w.raw({static_cast<std::uint8_t>(last ? 1 : 0)}).le(n, 2).le(~n & 0xFFFF, 2);
    w.bytes.insert(w.bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < data.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : data) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  w.be((b << 16) | a, 4);
  return w.bytes;
}

struct PngBuilder {
  ByteWriter w;
  PngBuilder() { w.raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }
  PngBuilder& chunk(std::string_view type, const std::vector<std::uint8_t>& data) {
    w.be(data.size(), 4);
    const std::size_t start = w.bytes.size();
    w.text(type).raw(data);
    w.be(crc32(w.bytes.data() + start, w.bytes.size() - start), 4);
    return *this;
  }
  PngBuilder& ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t type) {
    return chunk("IHDR", ByteWriter().be(width, 4).be(height, 4).raw({depth, type, 0, 0, 0}).bytes);
  }
  // Rows already carrying their filter byte.
  PngBuilder& idat(const std::vector<std::uint8_t>& filtered_rows) { return chunk("IDAT", zlib_stored(filtered_rows)); }
  PngBuilder& iend() { return chunk("IEND", {}); }
};

}  // namespace osprane::codecs::testing
