// One decoded raw file: its samples with their layout, colour-filter
// pattern, black and white levels, camera colour data, metadata, lens data,
// DNG opcode lists and the geometry development needs. Every decoder builds
// one and ends by running `check` on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "geom/orientation.h"
#include "meta/metadata.h"
#include "raw/black_level.h"
#include "raw/cfa.h"
#include "raw/color_data.h"
#include "raw/decoders/arw_lens.h"
#include "raw/dng/opcode.h"
#include "raw/error.h"
#include "raw/format.h"
#include "raw/raw_data.h"
#include "raw/rect.h"

namespace osprane::raw {

struct RawImage {
  RawData data;  // empty when the file was read header only
  std::size_t width = 0;   // samples per row, at least 1
  std::size_t height = 0;  // rows, at least 1
  // 1 for mosaic data (its colour given by cfa), 3 for linear RGB, 4 for
  // four-plane data; 2 is refused.
  std::size_t samples_per_pixel = 1;
  std::optional<Cfa> cfa;  // in raw-image coordinates; absent for linear data
  BlackLevel black;
  // Entry i belongs to plane i; a plane without its own entry uses the first;
  // an empty list means 65535.
  std::vector<float> white;
  ColorData color;
  meta::Metadata metadata;
  std::optional<vendor::arw_lens::SonyLensRecord> lens;  // filled by the Sony decoder only
  opcodes::OpcodeLists opcodes;
  // The camera's as-shot multipliers for red, green and blue, where the file
  // states them as multipliers rather than as a neutral.
  std::optional<std::array<float, 3>> as_shot_wb;
  Rect active_area;  // the sensor part holding image data, in raw-image coordinates
  Rect crop;         // the default crop, relative to the active area's top-left corner
  std::uint32_t bits_per_sample = 16;
  float pixel_aspect = 1.0f;  // vertical scale of the developed image
  bool linearized = false;    // the samples already went through the file's linearization table
  geom::Orientation orientation = geom::Orientation::Normal;
  RawFormat format = RawFormat::Dng;

  // Nothing when the image is consistent, else the first rule it breaks:
  // sizes, 2 samples per pixel, (with check_length) the sample count, the
  // pattern, the active area. The default crop is not checked; consumers
  // clamp it into the active area.
  std::expected<void, RawError> check(bool check_length) const;

  // The white level of sample plane s: its own entry, else the first, else
  // 65535.
  float white_level(std::size_t plane) const;

  friend bool operator==(const RawImage&, const RawImage&) = default;
};

}  // namespace osprane::raw
