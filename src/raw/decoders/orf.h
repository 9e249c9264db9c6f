// Olympus ORF files: the maker note's sub-directories and the preview JPEG
// stored in its camera-settings directory. Decoding the samples belongs to
// the Olympus decoder.
#pragma once

#include <cstdint>
#include <optional>

#include "io/bytes.h"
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

}  // namespace osprane::raw::vendor::orf
