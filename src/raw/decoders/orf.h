// Olympus and OM System ORF files: a TIFF whose IFD0 holds one of four
// uncompressed sample layouts (16-bit words, 12-bit blocks of ten samples in
// 16 bytes, 12-bit samples in 32-bit little-endian words, interlaced 12-bit
// rows); the maker note gives levels, white balance, crop and the preview
// JPEG. The Olympus compressed layout is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "io/bytes.h"
#include "raw/cfa.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"
#include "tiff/makernote.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::orf {

// The maker note of the file's EXIF directory, or nothing.
std::optional<tiff::makernote::MakerNote> maker_note(io::Bytes bytes, const tiff::Tiff& tiff);

// The sub-directory the maker note's tag holds: stored inline (a BYTE or
// UNDEFINED entry) or at the entry's number plus the maker note's base.
std::optional<tiff::Ifd> sub_ifd(io::Bytes bytes, const tiff::makernote::MakerNote& note, std::uint16_t tag);

// The preview JPEG of the camera-settings directory (0x2020) as a slice of
// the file, cut at its end; nothing when any part is missing.
std::optional<io::Bytes> preview(io::Bytes bytes);

// Pictures hold at most this many samples.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

// The pattern of a mosaic without a CFAPattern: GRBG when the two diagonals
// of 2x2 cells differ less along one pairing than the other over 128-pixel
// blocks of the active area, else RGGB.
Cfa guess_pattern(std::span<const std::uint16_t> samples, std::size_t width, Rect active);

// The whole file: a RawImage of format Orf, or the reason it is not read.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::orf
