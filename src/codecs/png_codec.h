// PNG decoding through libpng (16-bit samples kept, the first frame of an
// animation), with the colour chunks read into a declared space, and our
// own chunk walk for the header that also checks the file is complete.
#pragma once

#include <expected>
#include <string_view>

#include "codecs/convert.h"
#include "codecs/decoders.h"
#include "io/bytes.h"

namespace osprane::codecs::png_codec {

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options);
// The samples alone, as libpng delivers them (8 or 16 bits, palettes expanded).
std::expected<convert::Raw, Error> decode_samples(io::Bytes bytes, const DecodeOptions& options);
std::expected<HeaderFacts, Error> header(io::Bytes bytes);

// The malformed-data error of this format with a decoder message or a fixed text.
Error err(std::string_view text);

}  // namespace osprane::codecs::png_codec
