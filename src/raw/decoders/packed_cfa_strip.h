// The test Epson and Mamiya files share for their raw directory: one CFA
// strip of 12-bit samples whose byte count matches a packing exactly.
#pragma once

#include <cstdint>
#include <optional>

#include "tiff/tiff.h"

namespace osprane::raw::vendor {

struct PackedStrip {
  // The compression the directory must state; nothing: absent or 1.
  std::optional<std::uint16_t> compression;
  // The width passes (non-zero and a multiple of the packing group).
  bool (*width_ok)(std::uint64_t width);
  // The strip's byte count for the picture, or nothing on overflow.
  std::optional<std::uint64_t> (*bytes_for)(std::uint64_t width, std::uint64_t height);
};

// The first directory of Tiff::all_ifds holding such a strip.
const tiff::Ifd* find_packed_cfa_strip(const tiff::Tiff& tiff, std::uint64_t file_length, const PackedStrip& packing);

}  // namespace osprane::raw::vendor
