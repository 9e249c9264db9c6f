// Epson ERF files: the directory that holds the raw picture. Decoding the
// samples belongs to the Epson decoder.
#pragma once

#include <cstdint>

#include "tiff/tiff.h"

namespace osprane::raw::vendor::erf {

// The first directory (in Tiff::all_ifds order) of a file whose Make
// contains "EPSON" that holds one 12-bit CFA strip of compression 32769,
// ten samples per 16 bytes; nothing otherwise.
const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, std::uint64_t file_length);

}  // namespace osprane::raw::vendor::erf
