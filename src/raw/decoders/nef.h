// Nikon NEF and NRW files: a TIFF whose largest colour-filter-array
// directory holds the mosaic, uncompressed, packed or Nikon-compressed; the
// maker note adds black levels, white balance, the crop area, the NRW
// packing marker and the compressed rows' linearisation table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"

namespace osprane::raw::vendor::nef {

// A known body's raw size, bits and default crop (and sometimes white
// level).
struct ModelRow {
  std::string_view model;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits = 0;
  Rect crop;
  std::optional<float> white;
};

// The first row whose model (compared with the trimmed Model text), raw
// size and bits all match.
std::optional<ModelRow> model_row(std::string_view model, std::uint64_t width, std::uint64_t height,
                                  std::uint32_t bits);

// The width left after dropping dark columns at the right edge (at most
// 64, the result even), measured on the first rows (at most 128) of the
// samples.
std::size_t active_width(std::span<const std::uint16_t> samples, std::size_t width, std::uint32_t bits);

// The vertical pixel scale from XResolution / YResolution: their ratio
// rounded to a whole number when it lies in [1.5, 4], else 1.
float pixel_scale(std::optional<double> x_resolution, std::optional<double> y_resolution);

// The whole file: a RawImage of format Nef, or the reason it is not read.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::nef
