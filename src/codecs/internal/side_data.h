// Small helpers the format decoders share for the side data they collect:
// XMP packets as text and EXIF blocks without their JPEG-style prefix.
#pragma once

#include <cstdint>
#include <vector>

#include "io/bytes.h"

namespace osprane::codecs::side_data {

// The packet decoded as UTF-8 (invalid sequences become U+FFFD) with
// trailing NUL characters removed, as bytes.
std::vector<std::uint8_t> xmp_text(io::Bytes packet);

// The block without a leading "Exif" 00 00 when it is at least `min_size`
// bytes long and starts with those six bytes; otherwise the block whole.
std::vector<std::uint8_t> exif_block(io::Bytes block, std::size_t min_size = 6);

}  // namespace osprane::codecs::side_data
