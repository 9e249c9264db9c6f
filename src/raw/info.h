// The header of a raw file: everything known about it except its samples,
// black level, white levels and linearization flag. It is the first part of
// every `RawImage`, and what import and browsing keep of a file, a few
// kilobytes whatever its size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "geom/orientation.h"
#include "meta/metadata.h"
#include "raw/cfa.h"
#include "raw/color_data.h"
#include "raw/format.h"
#include "raw/lens_record.h"
#include "raw/opcode.h"
#include "raw/rect.h"

namespace osprane::raw {

struct RawImage;

struct RawInfo {
  ColorData color;
  meta::Metadata metadata;
  std::optional<LensCorrectionRecord> lens;  // where the file records the camera's own corrections
  opcodes::OpcodeLists opcodes;
  std::optional<Cfa> cfa;  // in raw-image coordinates; absent for linear data
  // The camera's as-shot multipliers for red, green and blue, where the file
  // states them as multipliers rather than as a neutral.
  std::optional<std::array<float, 3>> as_shot_wb;
  std::size_t width = 0;   // samples per row, at least 1
  std::size_t height = 0;  // rows, at least 1
  // 1 for mosaic data (its colour given by cfa), 3 for linear RGB, 4 for
  // four-plane data; 2 is refused.
  std::size_t samples_per_pixel = 1;
  Rect active_area;  // the sensor part holding image data, in raw-image coordinates
  Rect crop;         // the default crop, relative to the active area's top-left corner
  std::uint32_t bits_per_sample = 16;
  float pixel_aspect = 1.0f;  // vertical scale of the developed image
  geom::Orientation orientation = geom::Orientation::Normal;
  RawFormat format = RawFormat::Dng;

  // (width, height) of the image development makes from the file: the
  // active area cut to the default crop (a crop of at least one pixel each
  // way counts, as development honours it), its height then scaled by a
  // non-square pixel aspect. Opcode list 3 never changes the size: its
  // warps keep it and the opcodes that would trim are not applied.
  std::pair<std::size_t, std::size_t> developed_size() const;

  friend bool operator==(const RawInfo&, const RawInfo&) = default;
};

// The image's header, copied; the image is unchanged.
RawInfo info(const RawImage& image);

// The image's header moved out; the samples are dropped.
RawInfo into_info(RawImage&& image);

}  // namespace osprane::raw
