// PNG writing by the program's own chunk writer over zlib at its fastest
// level with adaptive row filtering: 8- and 16-bit PNG with ICC, EXIF, XMP
// and density, and the 16-bit PQ PNG for HDR output (cICP and cLLI).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "codecs/encode.h"

namespace osprane::codecs::encode {

// 8-bit or 16-bit samples (float is refused); grey, grey-alpha, RGB or RGBA.
// Chunks: IHDR, pHYs, iCCP, eXIf, iTXt (XMP), IDAT, IEND.
std::expected<std::vector<std::uint8_t>, Error> encode_png(const EncodeImage& image, const EncodeMetadata& metadata);

// Linear Rec.2020 RGB (1.0 = 203 cd/m²) as 16-bit PQ samples, with cICP
// 9/16/0/1 and the content light levels; the ICC profile is not written.
std::expected<std::vector<std::uint8_t>, Error> encode_png_pq(std::uint32_t width, std::uint32_t height,
                                                              std::span<const float> rgb,
                                                              const EncodeMetadata& metadata);

}  // namespace osprane::codecs::encode
