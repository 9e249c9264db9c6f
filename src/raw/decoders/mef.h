// Mamiya MEF files: one uncompressed 12-bit CFA strip (two samples in three
// bytes); the default crop and the white balance come from the largest
// embedded RGB preview when there is one.
#pragma once

#include <cstdint>
#include <optional>

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::mef {

// The first directory (in Tiff::all_ifds order) of a file whose Make
// starts with "MAMIYA" that holds one uncompressed 12-bit CFA strip packed
// two samples per three bytes; nothing otherwise.
const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, std::uint64_t file_length);

// An uncompressed 8-bit RGB preview stored in one strip.
struct RgbPreview {
  io::Bytes rgb;  // at least width x height x 3 bytes
  std::size_t width = 0;
  std::size_t height = 0;
};

// The largest such preview among all directories (the later one on equal
// areas), or nothing.
std::optional<RgbPreview> rgb_preview(const tiff::Tiff& tiff, io::Bytes bytes);

// The whole file: a RawImage of format Mef, or the reason it is not read.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::mef
