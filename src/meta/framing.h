// The framing of JPEG, PNG and WebP files: where each segment or chunk
// starts, what it is and where its data lie. One walk per framing, over any
// reader of numbers at file positions, so that the reading of a whole file
// in memory and the reading of a file in parts step through it alike.
//
// A reader R offers `std::uint64_t size()` and
// `std::optional<std::uint64_t> number(std::uint64_t at, int width, bool big_endian)`,
// nothing when the bytes are not there. A visitor returns false to stop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "io/bytes.h"

namespace osprane::meta::framing {

// A chunk type of PNG or WebP as the big-endian number of its four bytes.
constexpr std::uint32_t fourcc(const char (&name)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// A file held whole in memory.
class BytesReader {
 public:
  explicit BytesReader(io::Bytes bytes) : bytes_(bytes) {}
  std::uint64_t size() const { return bytes_.size(); }
  std::optional<std::uint64_t> number(std::uint64_t at, int width, bool big_endian) const {
    if (at > bytes_.size() || bytes_.size() - at < static_cast<std::uint64_t>(width)) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | bytes_[at + static_cast<std::uint64_t>(big_endian ? i : width - 1 - i)];
    return v;
  }

 private:
  io::Bytes bytes_;
};

// The segments of the JPEG stream in [begin, end), whose start-of-image
// marker is at `begin`, up to the image data or the end marker: visit(marker,
// data start, data end), the data cut at `end`.
template <class Reader, class Visit>
void jpeg_segments(Reader& reader, std::uint64_t begin, std::uint64_t end, Visit&& visit) {
  std::uint64_t p = begin + 2;
  while (p + 4 <= end) {
    const auto head = reader.number(p, 4, true);
    if (!head || (*head >> 24) != 0xFF) return;
    const auto marker = static_cast<std::uint8_t>(*head >> 16);
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
    } else if (marker == 0xFF) {
      p += 1;
    } else if (marker == 0xD9 || marker == 0xDA) {
      return;
    } else {
      const std::uint64_t length = *head & 0xFFFF;
      if (length < 2) return;
      const std::uint64_t segment_end = std::min(p + 2 + length, end);
      if (!visit(marker, p + 4, segment_end)) return;
      p = segment_end;
    }
  }
}

// The chunks of a PNG file after its signature, up to IEND or the first
// chunk that runs past the end: visit(type, data start, data end).
template <class Reader, class Visit>
void png_chunks(Reader& reader, Visit&& visit) {
  const std::uint64_t n = reader.size();
  std::uint64_t p = 8;
  while (p + 12 <= n) {
    const auto length = reader.number(p, 4, true);
    if (!length || *length > n - p - 8) return;
    const auto type = reader.number(p + 4, 4, true);
    if (!type || *type == fourcc("IEND")) return;
    if (!visit(static_cast<std::uint32_t>(*type), p + 8, p + 8 + *length)) return;
    p += 12 + *length;
  }
}

// The chunks of a WebP file after its RIFF header, up to the first chunk
// that runs past the end: visit(type, data start, data end).
template <class Reader, class Visit>
void webp_chunks(Reader& reader, Visit&& visit) {
  const std::uint64_t n = reader.size();
  std::uint64_t p = 12;
  while (p + 8 <= n) {
    const auto size = reader.number(p + 4, 4, false);
    if (!size || *size > n - p - 8) return;
    const auto type = reader.number(p, 4, true);
    if (!type) return;
    if (!visit(static_cast<std::uint32_t>(*type), p + 8, p + 8 + *size)) return;
    p += 8 + *size + (*size % 2);
  }
}

}  // namespace osprane::meta::framing
