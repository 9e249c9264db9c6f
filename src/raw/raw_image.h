// One decoded raw file: its samples with their layout, colour-filter
// pattern, black and white levels, camera colour data, metadata, lens data,
// DNG opcode lists and the geometry development needs. Every decoder builds
// one and ends by running `check` on it.
#pragma once

#include <expected>
#include <vector>

#include "raw/black_level.h"
#include "raw/error.h"
#include "raw/info.h"
#include "raw/raw_data.h"

namespace osprane::raw {

// The header (`RawInfo`: size, pattern, colour data, metadata, lens
// record, opcode lists, geometry, format) and what only a decoded file
// has: the samples and the levels they are read against.
struct RawImage : RawInfo {
  RawData data;  // empty when the file was read header only
  BlackLevel black;
  // Entry i belongs to plane i; a plane without its own entry uses the first;
  // an empty list means 65535.
  std::vector<float> white;
  bool linearized = false;  // the samples already went through the file's linearization table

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
