// Mamiya MEF files: the directory that holds the raw picture. Decoding the
// samples belongs to the Mamiya decoder.
#pragma once

#include <cstdint>

#include "tiff/tiff.h"

namespace osprane::raw::vendor::mef {

// The first directory (in Tiff::all_ifds order) of a file whose Make
// starts with "MAMIYA" that holds one uncompressed 12-bit CFA strip packed
// two samples per three bytes; nothing otherwise.
const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, std::uint64_t file_length);

}  // namespace osprane::raw::vendor::mef
