// JPEG writing: the program's own parallel encoder for 4:4:4 and 4:2:0, the
// platform encoder for 4:2:2, and the metadata segments (JFIF density, EXIF,
// XMP, ICC) that every JPEG the program writes carries.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "codecs/encode.h"
#include "codecs/jpeg_par.h"

namespace osprane::codecs {

// The chroma byte of the JPEG writers; any other value behaves like S420.
enum class JpegSubsampling : std::uint8_t { S444 = 0, S422 = 1, S420 = 2 };

namespace encode {

// The JPEG file of an 8-bit image (grey-alpha is written as grey, the alpha
// of RGBA is dropped); `chroma` is a JpegSubsampling byte.
std::expected<std::vector<std::uint8_t>, Error> encode_jpeg(const EncodeImage& image, std::uint8_t quality,
                                                            std::uint8_t chroma, const EncodeMetadata& metadata);

// APP0 (JFIF with the density), then the EXIF APP1, the XMP APP1 and the
// ICC APP2 chunks of whatever is present.
std::expected<std::vector<jpeg_par::Segment>, Error> jpeg_app_segments(const EncodeMetadata& metadata);

// The payload of an XMP APP1 segment: the XMP identifier and the packet.
std::expected<std::vector<std::uint8_t>, Error> xmp_segment(std::span<const std::uint8_t> packet);

}  // namespace encode
}  // namespace osprane::codecs
