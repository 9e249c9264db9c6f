// Pentax PEF files: a TIFF whose IFD0 holds the raw mosaic, uncompressed,
// PackBits-tagged but stored plain, or Huffman-coded with the table kept in
// the maker note; the maker note also gives the image area, black point and
// white-balance levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "io/bytes.h"
#include "raw/codecs/huffman12.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"

namespace osprane::raw::vendor::pef {

// Pictures hold at most this many samples.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

// The Huffman table of the maker note's record (tag 0x0220): a count k
// (at most 5, n = k + 12 codes), 12 unused bytes, n 16-bit codes (low 12
// bits, left-aligned) and n code lengths, in the maker note's byte order.
RawResult<Huffman> table(io::Bytes record, bool big_endian);

// The image area found from the samples where the maker note gives none:
// dark (masked) and saturated border lines trimmed, at most 64 per edge,
// start and size even. The whole image when it is under 256 pixels on a
// side or too dark to tell.
Rect dark_trimmed(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height,
                  std::optional<float> black, float white);

// The whole file: a RawImage of format Pef, or the reason it is not read.
// Header only, the samples are skipped when the maker note gives the image
// area (otherwise they are read to measure it).
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::pef
