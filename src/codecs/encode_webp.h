// Lossless WebP writing through libwebp, with the ICC profile, EXIF and XMP
// added by its muxer.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "codecs/encode.h"

namespace osprane::codecs::encode {

// 8-bit grey, grey-alpha, RGB or RGBA samples.
std::expected<std::vector<std::uint8_t>, Error> encode_webp_lossless(const EncodeImage& image,
                                                                     const EncodeMetadata& metadata);

}  // namespace osprane::codecs::encode
