// The first frame of a GIF through giflib, composited onto a transparent
// canvas of the logical screen size, with the ICC profile of its
// application extension.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/convert.h"
#include "io/bytes.h"

namespace osprane::codecs::gif {

struct Frame {
  convert::Samples<std::uint8_t> rgba;  // width * height * 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::vector<std::uint8_t>> icc;
};

std::expected<Frame, Error> first_frame(io::Bytes bytes, std::uint64_t max_pixels);

}  // namespace osprane::codecs::gif
