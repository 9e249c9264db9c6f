// A raw without a colour matrix leaves the program as a DNG whose colour
// tags reproduce its starting colour and tone: the colour and forward
// matrices, neutral and baseline exposure of its camera transform and
// fitted look, with the look's table as the profile hue/saturation map and
// its tone as the profile tone curve. DNG conversion, export and merge
// frames call these before they write or use the raw.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/camera_preview/proxies.h"
#include "raw/color_data.h"
#include "raw/raw_image.h"

namespace osprane::engine::camera_preview {

// The complete replacement of the raw's colour data, or none when the raw
// keeps its own (it has a colour matrix, or no sound tags can be derived).
std::optional<raw::ColorData> starting_colour_tags(raw::RawImage& raw, std::span<const std::uint8_t> bytes,
                                                   const PreviewSource& preview = {});

// Installs starting_colour_tags in the raw; the look is fitted without the
// lens warps and vignette fixes of opcode list 3, which is restored in full.
void with_starting_colour(raw::RawImage& raw, std::span<const std::uint8_t> bytes);

}  // namespace osprane::engine::camera_preview
