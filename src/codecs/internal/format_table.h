// The routes from a sniffed format to its decoder and header reader. The
// entry points handle the refused formats (AVIF, camera raws) themselves and
// ask this table for every other one.
#pragma once

#include <optional>

#include "codecs/decoders.h"

namespace osprane::codecs::format_table {

// The decoder of `format`; `assumed` is passed on to the JPEG decoder only.
Result<Decoded> decode(io::Bytes bytes, Format format, const DecodeOptions& options,
                       std::optional<NamedSpace> assumed);

// The header-only reader of `format`, or nothing when the format has none
// and its header must be taken from a decode into at most 64 × 64.
std::optional<Result<HeaderFacts>> header(io::Bytes bytes, Format format);

}  // namespace osprane::codecs::format_table
