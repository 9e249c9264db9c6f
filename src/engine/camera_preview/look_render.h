// A raw rendered with default develop settings at a given size, its camera
// look fitted against a picture given in place of its embedded preview, so
// that fits can be measured against any reference without new code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "codecs/decoded.h"
#include "raster/image.h"

namespace osprane::engine::camera_preview {

// With `preview` absent the raw renders with no look at all: the program's
// default rendering. The output fits inside width x height.
std::expected<raster::Image<raster::Rgba8>, std::string> render_raw_against(
    std::span<const std::uint8_t> raw_bytes, const std::optional<codecs::Decoded>& preview, std::uint64_t width,
    std::uint64_t height);

}  // namespace osprane::engine::camera_preview
