// What the Epson and Mamiya decoders share: their raw directory holds one
// CFA strip of 12-bit samples whose byte count matches a packing exactly,
// and the picture is assembled the same way once the samples are unpacked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "io/bytes.h"
#include "raw/develop/wb_estimate.h"
#include "raw/error.h"
#include "raw/raw_image.h"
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

// Pictures hold at most this many samples.
inline constexpr std::uint64_t kMaxPackedPixels = std::uint64_t{1} << 30;

// The raw directory's picture read up to its samples: size checked, 2x2
// pattern required, the strip's samples unpacked into width x height zeros
// (also header only: the levels are measured from them) and the white level
// read off them.
struct PackedPicture {
  const tiff::Ifd* raw = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  Cfa cfa;
  U16Samples samples;
  float white = 4095.0f;
};

// `name` ("Erf", "Mef") prefixes the refusals: "{name} raw image not found",
// "{name} raw without a 2x2 CFAPattern", "{name} strip outside file".
RawResult<PackedPicture> read_packed_picture(io::Bytes bytes, std::string_view name,
                                             const tiff::Ifd* raw,
                                             void (*unpack)(io::Bytes strip, std::span<std::uint16_t> out));

// The picture as the white-balance estimate sees it, with `black` and the
// default crop as the region to measure. It refers to all three.
wb_estimate::RawMosaic mosaic_view(const PackedPicture& picture, const BlackLevel& black, Rect crop);

// The rest every such decoder does alike: metadata sized to the crop, the
// whole frame active, nominal 12 bits; header only, the samples are dropped.
RawResult<RawImage> finish_packed_picture(PackedPicture picture, const tiff::Tiff& tiff, RawFormat format,
                                          BlackLevel black, Rect crop, std::optional<std::array<float, 3>> as_shot,
                                          geom::Orientation orientation, bool header_only);

}  // namespace osprane::raw::vendor
