// Finishing a demosaiced image: DNG opcode list 3, the default crop and the
// vertical scale of non-square pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/image.h"
#include "raw/raw_image.h"
#include "raw/rect.h"

namespace osprane::raw {

// Pixel aspects within this distance of 1 count as square.
inline constexpr float kSquarePixelTolerance = 0.01f;

// The default crop inside a width x height development, counted from its
// top-left corner (the active area's): the crop clamped into the image, or
// the whole image when the clamped crop is empty on either axis.
Rect develop_crop(const RawImage& image, std::size_t width, std::size_t height);
// The same rule for a default crop given alone.
Rect crop_within(const Rect& crop, std::size_t width, std::size_t height);

// The height a development of `height` rows takes once non-square pixels
// are undone: pixel_aspect x height rounded half away from zero, at least 1,
// saturating; the height itself for square pixels.
std::size_t aspect_height(float pixel_aspect, std::size_t height);

// Opcode list 3, then the default crop, then the vertical scale (resized
// with the Mitchell filter). Never fails.
raster::Image<raster::Rgb> finish_demosaiced(const RawImage& image, raster::Image<raster::Rgb>&& demosaiced);

}  // namespace osprane::raw
