// TIFF writing through libtiff: 8-bit, 16-bit or float samples, grey, RGB or
// RGBA (grey-alpha is widened to RGBA), one of four compressions, with the
// ICC profile, XMP packet and resolution of the export.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "codecs/encode.h"

namespace osprane::codecs {

// The export setting "tiffCompression". Lzw and Deflate (at zlib level 1)
// use horizontal differencing for integer samples; PackBits never does.
enum class TiffCompression : std::uint8_t { None, Lzw, Deflate, PackBits };

namespace encode {

// A classic little-endian TIFF with one image in strips.
std::expected<std::vector<std::uint8_t>, Error> encode_tiff(const EncodeImage& image, TiffCompression compression,
                                                            const EncodeMetadata& metadata);

}  // namespace encode
}  // namespace osprane::codecs
