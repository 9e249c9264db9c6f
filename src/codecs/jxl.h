// JPEG XL decoding through libjxl on our worker pool: float samples of the
// first frame with the orientation applied, delivered in linear Rec.2020
// unless the file embeds an ICC profile; and a header reader that stops at
// the basic information.
#pragma once

#include <expected>
#include <string_view>

#include "codecs/decoders.h"
#include "io/bytes.h"

namespace osprane::codecs::jxl {

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options);

// Oriented width and height (orientation 1, as decoding reports it) from the
// basic information alone: no frame is decoded and nothing is allocated for
// pixels.
std::expected<HeaderFacts, Error> header(io::Bytes bytes);

// The malformed-data error of this format with a decoder message.
Error err(std::string_view text);

}  // namespace osprane::codecs::jxl
