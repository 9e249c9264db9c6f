// The front door for every non-raw image file: recognise the format, run
// its decoder, and turn any failure, a decoder crash included, into an Error.
#pragma once

#include <optional>

#include "codecs/decoded.h"
#include "codecs/error.h"
#include "io/bytes.h"

namespace osprane::codecs {

// Sniffs and decodes the whole file. Unrecognised bytes give Unrecognised;
// AVIF and camera raws give Unsupported; a decoder that throws gives
// Malformed(format, "decoder panicked").
Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options);

// Full size and orientation, without decoding the pixels where the format
// allows; otherwise through a decode into at most 64 × 64. A reader that
// throws gives Malformed(format, "header reader panicked").
Result<ImageHeader> read_header(io::Bytes bytes);

// Bytes known to be a JPEG (a preview inside a raw file), decoded without
// sniffing; `assumed` is used when the file carries no colour information.
Result<Decoded> decode_jpeg_with_fallback(io::Bytes bytes, const DecodeOptions& options,
                                          std::optional<NamedSpace> assumed);

// The dispatch by format without the crash guard.
Result<Decoded> decode_unguarded(io::Bytes bytes, Format format, const DecodeOptions& options);
Result<ImageHeader> read_header_unguarded(io::Bytes bytes, Format format);

}  // namespace osprane::codecs
