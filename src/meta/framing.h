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

// The image resource blocks of a Photoshop document (PSD or PSB): after
// the 26-byte header and the colour mode data, "8BIM" blocks up to the end
// of the resource section or the first that runs past it: visit(resource
// id, data start, data end).
template <class Reader, class Visit>
void psd_resources(Reader& reader, Visit&& visit) {
  const std::uint64_t n = reader.size();
  const auto colour_mode = reader.number(26, 4, true);
  if (!colour_mode || *colour_mode > n - std::min<std::uint64_t>(n, 34)) return;
  const std::uint64_t section = 30 + *colour_mode;
  const auto length = reader.number(section, 4, true);
  if (!length) return;
  const std::uint64_t end = std::min(section + 4 + *length, n);
  std::uint64_t p = section + 4;
  while (p + 12 <= end) {
    const auto head = reader.number(p, 4, true);
    if (!head || *head != fourcc("8BIM")) return;
    const auto id = reader.number(p + 4, 2, true);
    const auto name_length = reader.number(p + 6, 1, true);
    if (!id || !name_length) return;
    // The name is a Pascal string padded to an even length, its length byte included.
    const std::uint64_t size_at = p + 6 + ((*name_length + 2) & ~std::uint64_t{1});
    if (size_at + 4 > end) return;
    const auto size = reader.number(size_at, 4, true);
    if (!size || *size > end - size_at - 4) return;
    const std::uint64_t start = size_at + 4;
    if (!visit(static_cast<std::uint16_t>(*id), start, start + *size)) return;
    p = start + *size + (*size % 2);
  }
}

// The boxes of a JPEG XL container file, from its signature box on, up to
// the first that runs past the end: visit(type, data start, data end).
template <class Reader, class Visit>
void jxl_boxes(Reader& reader, Visit&& visit) {
  const std::uint64_t n = reader.size();
  std::uint64_t p = 0;
  while (p + 8 <= n) {
    const auto size = reader.number(p, 4, true);
    const auto type = reader.number(p + 4, 4, true);
    if (!size || !type) return;
    std::uint64_t header = 8;
    std::uint64_t total = *size;
    if (*size == 1) {
      const auto large = reader.number(p + 8, 8, true);
      if (!large) return;
      header = 16;
      total = *large;
    } else if (*size == 0) {
      total = n - p;  // the last box runs to the end
    }
    if (total < header || total > n - p) return;
    if (!visit(static_cast<std::uint32_t>(*type), p + header, p + total)) return;
    p += total;
  }
}

}  // namespace osprane::meta::framing
