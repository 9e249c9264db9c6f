// Test support: small zip archives written in memory, stored or deflated,
// with the option of a wrong CRC or a declared size that lies.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::testing::zip_files {

using Bytes = std::vector<std::uint8_t>;

inline void le16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void le32(Bytes& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

struct Member {
  std::string name;
  Bytes data;  // as stored (already compressed for method 8)
  std::uint32_t method = 0;
  std::uint32_t size = 0;  // declared uncompressed size
  std::uint32_t crc = 0;
};

inline Member stored(std::string name, std::string_view content) {
  Member m{std::move(name), Bytes(content.begin(), content.end())};
  m.size = static_cast<std::uint32_t>(content.size());
  m.crc = static_cast<std::uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size())));
  return m;
}

inline Bytes raw_deflate(const Bytes& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A minimal archive writer: local headers, data, central directory, end.
inline Bytes archive(const std::vector<Member>& members, std::size_t comment = 0) {
  Bytes b;
  std::vector<std::uint32_t> offsets;
  for (const Member& m : members) {
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    le32(b, 0x04034b50);
    le16(b, 20), le16(b, 0), le16(b, m.method), le16(b, 0), le16(b, 0);
    le32(b, m.crc), le32(b, static_cast<std::uint32_t>(m.data.size())), le32(b, m.size);
    le16(b, static_cast<std::uint32_t>(m.name.size())), le16(b, 0);
    b.insert(b.end(), m.name.begin(), m.name.end());
    b.insert(b.end(), m.data.begin(), m.data.end());
  }
  const auto cd = static_cast<std::uint32_t>(b.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    le32(b, 0x02014b50);
    le16(b, 20), le16(b, 20), le16(b, 0), le16(b, m.method), le16(b, 0), le16(b, 0);
    le32(b, m.crc), le32(b, static_cast<std::uint32_t>(m.data.size())), le32(b, m.size);
    le16(b, static_cast<std::uint32_t>(m.name.size())), le16(b, 0), le16(b, 0), le16(b, 0), le16(b, 0);
    le32(b, 0), le32(b, offsets[i]);
    b.insert(b.end(), m.name.begin(), m.name.end());
  }
  const auto cd_size = static_cast<std::uint32_t>(b.size()) - cd;
  le32(b, 0x06054b50);
  le16(b, 0), le16(b, 0), le16(b, static_cast<std::uint32_t>(members.size()));
  le16(b, static_cast<std::uint32_t>(members.size()));
  le32(b, cd_size), le32(b, cd), le16(b, static_cast<std::uint32_t>(comment));
  b.insert(b.end(), comment, 'c');
  return b;
}

}  // namespace osprane::testing::zip_files
