// TIFF and BigTIFF decoding through libtiff from memory: the first image of
// the file, every sample type reduced to 8-bit, 16-bit or float samples,
// planar data interleaved, palettes expanded and alpha interpreted; and a
// header reader that checks the structure without reading pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "codecs/convert.h"
#include "codecs/decoders.h"
#include "io/bytes.h"

namespace osprane::codecs::tiff_codec {

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options);
std::expected<HeaderFacts, Error> header(io::Bytes bytes);

// Rows packed at 1, 2 or 4 bits per sample (each row starting on a byte) to
// one byte per sample: scaled to 0..255, or left as indices for a palette.
std::expected<convert::Samples<std::uint8_t>, Error> unpack(io::Bytes data, std::uint64_t width, std::uint64_t rows,
                                                       std::uint32_t samples_per_pixel, std::uint32_t bits,
                                                       bool palette);

// Planar planes (all of channel 0, then channel 1 ...) to interleaved
// pixels; a buffer with fewer than pixels × channels samples is returned
// unchanged.
convert::Buf interleave(convert::Buf buffer, std::uint64_t pixels, std::uint32_t channels);

// The first `keep` samples of each `stride`-sample pixel; a buffer with
// fewer than pixels × stride samples is returned unchanged.
convert::Buf select_channels(convert::Buf buffer, std::uint64_t pixels, std::uint32_t stride, std::uint32_t keep);

// The malformed-data error of this format.
Error err(std::string_view text);

}  // namespace osprane::codecs::tiff_codec
