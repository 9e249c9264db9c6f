// Epson ERF files: one 12-bit CFA strip (ten samples in every 16 bytes) in a
// directory of compression 32769; the Epson maker note gives the black
// levels and the picture size; the white balance is estimated from the
// picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::erf {

// The first directory (in Tiff::all_ifds order) of a file whose Make
// contains "EPSON" that holds one 12-bit CFA strip of compression 32769,
// ten samples per 16 bytes; nothing otherwise.
const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, std::uint64_t file_length);

// The Epson maker-note directory: after the "EPSON\0" header, in the file's
// byte order, offsets counted from the start of the file.
std::optional<tiff::Ifd> maker_note(io::Bytes bytes, const tiff::Tiff& tiff);

// The strip's 16-byte groups of ten samples into `out` (pairs most
// significant bit first); what no whole group covers is left as it is.
void unpack(io::Bytes strip, std::span<std::uint16_t> out);

// The whole file: a RawImage of format Erf, or the reason it is not read.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::erf
