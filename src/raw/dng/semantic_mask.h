// Semantic masks stored in DNG files: greyscale images labelled with a name
// (sky, skin, hair, ...) that a camera or another editor computed, read from
// their own directories and resampled onto the developed image's crop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "raster/image.h"
#include "raw/rect.h"

namespace osprane::raw::semantic {

// At most this many mask directories are read per file, and a mask (read or
// developed) holds at most kMaxMaskPixels pixels.
inline constexpr std::size_t kMaxMasks = 16;
inline constexpr std::uint64_t kMaxMaskPixels = std::uint64_t{1} << 25;

// Where a mask lies in the full frame it belongs to.
struct SubArea {
  std::uint32_t top = 0;
  std::uint32_t left = 0;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  friend bool operator==(const SubArea&, const SubArea&) = default;
};

struct SemanticMask {
  std::string name;                    // never empty
  std::vector<std::uint16_t> samples;  // width x height, 0 to 65535 for 0 to 1
  std::optional<std::string> instance_id;
  std::size_t width = 0;
  std::size_t height = 0;
  std::optional<SubArea> mask_area;  // absent: the mask covers its whole frame

  // The mask value (0 to 1) at a continuous full-frame position, bilinear
  // between pixel centres; 0 outside the mask.
  static float value_at(const SemanticMask& mask, double x, double y);

  // The part of the mask over `crop` (relative to `image`, the rectangle the
  // full frame spans) at about the mask's own resolution, as 8-bit grey;
  // nothing for an empty crop or a result beyond kMaxMaskPixels. Not
  // oriented.
  static std::optional<raster::Image<std::uint8_t>> developed(const SemanticMask& mask, const Rect& image,
                                                              const Rect& crop);

  friend bool operator==(const SemanticMask&, const SemanticMask&) = default;
};

// The masks of a DNG file in directory order; never fails (a file that does
// not parse has none, a mask that does not read is skipped).
std::vector<SemanticMask> semantic_masks(io::Bytes bytes);

}  // namespace osprane::raw::semantic
