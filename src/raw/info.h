// The header summary of a raw file: everything known about it except its
// samples, black level, white levels and linearization flag. It is what
// import and browsing keep of a file, a few kilobytes whatever its size.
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
#include "raw/decoders/arw_lens.h"
#include "raw/dng/opcode.h"
#include "raw/format.h"
#include "raw/rect.h"

namespace osprane::raw {

struct RawImage;

struct RawInfo {
  ColorData color;
  meta::Metadata metadata;
  std::optional<vendor::arw_lens::SonyLensRecord> lens;
  opcodes::OpcodeLists opcodes;
  std::optional<Cfa> cfa;
  std::optional<std::array<float, 3>> as_shot_wb;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t samples_per_pixel = 1;
  Rect active_area;
  Rect crop;
  std::uint32_t bits_per_sample = 16;
  float pixel_aspect = 1.0f;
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

// A summary holding copies; the image is unchanged.
RawInfo info(const RawImage& image);

// A summary with the fields moved out; the samples are dropped.
RawInfo into_info(RawImage&& image);

}  // namespace osprane::raw
