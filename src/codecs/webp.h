// WebP decoding through libwebp (lossy, lossless, alpha; the first frame of
// an animation through the demuxer), with the ICCP, EXIF and XMP chunks, and
// a header reader that checks the RIFF chunk layout itself.
#pragma once

#include <expected>
#include <string_view>

#include "codecs/convert.h"
#include "codecs/decoders.h"
#include "io/bytes.h"

namespace osprane::codecs::webp {

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options);
// The 8-bit RGB or RGBA samples alone, as libwebp delivers them.
std::expected<convert::Raw, Error> decode_samples(io::Bytes bytes, const DecodeOptions& options);
std::expected<HeaderFacts, Error> header(io::Bytes bytes);

// The malformed-data error of this format with a decoder message.
Error err(std::string_view text);

}  // namespace osprane::codecs::webp
