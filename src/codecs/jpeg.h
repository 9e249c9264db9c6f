// JPEG decoding through libjpeg-turbo: the driver that picks the plain
// full-size path or the path with DCT scaling, CMYK and many-scan files,
// and the header reader that also checks the file is complete.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "codecs/decoders.h"
#include "codecs/convert.h"
#include "codecs/space.h"
#include "io/bytes.h"

namespace osprane::codecs::jpeg {

struct Markers;

// Decodes a JPEG. `assumed` is the space to use when the file carries
// neither an ICC profile nor an EXIF block (embedded camera previews).
std::expected<Decoded, Error> decode_with_fallback(io::Bytes bytes, const DecodeOptions& options,
                                                   std::optional<NamedSpace> assumed);

// Ordinary 8-bit files at full size: grey or RGB 8-bit samples.
std::expected<convert::Raw, Error> decode_primary(io::Bytes bytes, std::uint8_t components);

// Everything else: reduced-size decodes for a target box, CMYK, frames whose
// first scan lacks components, lossless frames.
std::expected<convert::Raw, Error> decode_secondary(io::Bytes bytes, const Markers& markers,
                                                    std::optional<std::pair<std::uint32_t, std::uint32_t>> target);

// Width, height and orientation of a complete, supported file.
std::expected<HeaderFacts, Error> header(io::Bytes bytes);

}  // namespace osprane::codecs::jpeg
