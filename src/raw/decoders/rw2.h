// Panasonic RW2 files: a TIFF-like stream ("IIU") whose IFD0 carries
// Panasonic's own low-numbered tags for the sensor size, borders, levels
// and the raw format that picks the sample layout (16-byte blocks, 16-bit
// words or the format 8 strips); defective pixels are stored as 0 and
// filled from their neighbours; a lens-distortion record becomes a
// WarpRectilinear opcode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/bytes.h"
#include "raw/codecs/huffman12.h"
#include "raw/codecs/rw2_format8.h"
#include "raw/opcode.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::rw2 {

// Most strips a format 8 picture may list.
inline constexpr std::size_t kMaxStrips = 64;

// A tag's values as 16-bit numbers: SHORT as they are, BYTE and UNDEFINED
// two bytes at a time in `order` (an odd last byte dropped), other numbers
// converted and capped at 65535. Nothing when the tag is absent.
std::optional<std::vector<std::uint16_t>> u16_array(const tiff::Ifd& ifd, std::uint16_t tag, io::ByteOrder order);

// A counted list: the first value n (1 to kMaxStrips), then n elements of
// one 16-bit value or, with `wide`, two (low half first).
RawResult<std::vector<std::uint32_t>> list(const tiff::Ifd& ifd, std::uint16_t tag, io::ByteOrder order, bool wide);

// The format 8 strips of a picture and their code table.
struct Format8 {
  std::vector<Strip> strips;
  pef::Huffman table;
};

// Checks the format's fixed parameters, strip lists and code table against
// the file and the picture size.
RawResult<Format8> format8(const tiff::Ifd& ifd0, io::ByteOrder order, io::Bytes bytes, std::size_t width,
                           std::size_t height);

// Fills samples stored as 0 (Panasonic's mark of a defective pixel) inside
// `area` with the truncated mean of their non-zero same-colour neighbours
// two pixels away, in place, row by row.
void fill_defects(std::span<std::uint16_t> samples, std::size_t width, Rect area);

// The WarpRectilinear of the lens-distortion record (tag 281) for an active
// area of `width` x `height`; nothing when the record is missing, not
// plausible or cannot be fitted.
std::optional<opcodes::Opcode> distortion(const tiff::Ifd& ifd0, std::size_t width, std::size_t height);

// The whole file: a RawImage of format Rw2, or the reason it is not read.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::rw2
