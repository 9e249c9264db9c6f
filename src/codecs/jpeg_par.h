// The program's own baseline JPEG encoder: 8-bit grey or RGB(A) pixels to a
// complete file (SOF0, Huffman tables optimised for the image). The image is
// cut into restart bands of whole MCU rows that are transformed, tokenised
// and entropy-coded in parallel on the shared pool; the bytes are the same
// for any thread count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace osprane::codecs::jpeg_par {

// A marker segment written right after SOI: marker byte (0xE0 for APP0 ...)
// and payload without marker or length field.
struct Segment {
  std::uint8_t marker = 0;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// Preconditions (a contract failure otherwise): width and height 1..65535,
// channels 1, 3 or 4 (the fourth byte is ignored), at least width × height ×
// channels bytes, payloads of at most 65533 bytes. Quality is clamped to
// 1..100; `subsample` asks for 4:2:0 chroma and is ignored for grey. A
// built-in JFIF APP0 is written unless a segment has marker 0xE0.
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t channels, std::uint8_t quality, bool subsample,
                                 std::span<const Segment> segments);

}  // namespace osprane::codecs::jpeg_par
