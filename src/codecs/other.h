// The two simple formats, GIF and BMP: the first GIF frame composited onto
// its logical screen, and whole bitmaps, as 8-bit samples.
#pragma once

#include <expected>

#include "codecs/decoders.h"
#include "io/bytes.h"

namespace osprane::codecs::other {

// Decodes a GIF or BMP; any other format is refused as not handled here.
std::expected<Decoded, Error> decode(io::Bytes bytes, Format format, const DecodeOptions& options);

// The size of a bitmap from its header alone (orientation 1), with the
// errors decoding gives for the same header. Other formats are refused
// as `decode` refuses them.
std::expected<HeaderFacts, Error> bmp_header(io::Bytes bytes);

}  // namespace osprane::codecs::other
