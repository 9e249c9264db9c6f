// The directory that holds the raw image of a DNG-style file, and whether a
// plain TIFF holds CFA data the DNG reader can read.
#pragma once

#include "io/bytes.h"
#include "tiff/tiff.h"

namespace osprane::raw::dng {

// Among the full-resolution directories (NewSubFileType absent or 0) with
// CFA or LinearRaw photometric, the one of the largest width x height, the
// later on equal sizes; nothing when there is none.
const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff);

// A plain TIFF whose raw directory has an AsShotNeutral (there or in IFD0),
// one integer sample per pixel of 1 to 16 bits, and either no compression
// or a lossless JPEG whose frame header reads.
bool is_plain_cfa_tiff(const tiff::Tiff& tiff, io::Bytes bytes);

}  // namespace osprane::raw::dng
