// Windows and OS/2 bitmaps, read by our own code: the header alone for
// probing, or the whole image as packed 8-bit samples.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "codecs/convert.h"
#include "codecs/decoders.h"
#include "io/bytes.h"

namespace osprane::codecs::bmp {

// The size a bitmap declares, checked as decoding checks it (same errors),
// without reading the palette or the pixels.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::expected<Size, Error> read_size(io::Bytes bytes, std::uint64_t max_pixels);

// The whole image, top row first: 1 (grey palette), 3 (RGB) or 4 (RGB with
// the alpha of a bit-field mask) bytes per pixel.
struct Pixels {
  convert::Samples<std::uint8_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
};
std::expected<Pixels, Error> read_pixels(io::Bytes bytes, std::uint64_t max_pixels);

}  // namespace osprane::codecs::bmp
