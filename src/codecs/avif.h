// AVIF still images: standard dynamic range through libavif, and high
// dynamic range (PQ or HLG, BT.2020, 10-bit 4:4:4, content light levels)
// through our own AVIF container around a rav1e still picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/encode.h"
#include "codecs/error.h"

namespace osprane::codecs {

// Quality 1 to 100 and speed 1 to 10 (0 counts as 1, larger values as the
// maximum). 8-bit and 16-bit samples, 1 to 4 channels; of the metadata only
// the EXIF block is written. Colour: full-range BT.601 YCbCr of sRGB.
Result<std::vector<std::uint8_t>> encode_avif(const EncodeImage& image, std::uint8_t quality, std::uint8_t speed,
                                              const EncodeMetadata& metadata);

// `pixels` holds 3 floats (R, G, B) per pixel of linear Rec.2020 light, 1.0
// being reference white (203 cd/m²). `hlg` chooses HLG, else PQ with content
// light levels. Of the metadata only the EXIF block is written.
Result<std::vector<std::uint8_t>> encode_avif_hdr(std::uint32_t width, std::uint32_t height,
                                                  std::span<const float> pixels, std::uint8_t quality,
                                                  std::uint8_t speed, const EncodeMetadata& metadata, bool hlg);

}  // namespace osprane::codecs
