// How the DNG writer stores samples: the encodings a caller chooses and the
// strips or tiles (with the tags that describe them) made from an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "raw/error.h"
#include "raw/raw_image.h"
#include "tiff/writer.h"

namespace osprane::raw::dngwrite {

// Samples as they are, in strips of about 64 KiB.
struct Uncompressed {
  friend bool operator==(const Uncompressed&, const Uncompressed&) = default;
};
// 16-bit samples in lossless JPEG tiles; float samples are stored
// uncompressed instead.
struct Lossless {
  std::uint32_t tile = 256;
  friend bool operator==(const Lossless&, const Lossless&) = default;
};
// Tiles compressed with zlib after the TIFF predictor; float samples as
// half floats when asked.
struct Deflate {
  std::uint32_t tile = 256;
  bool half_float = false;
  friend bool operator==(const Deflate&, const Deflate&) = default;
};
// The image developed to RGB, optionally scaled down to max_size on its
// long side, stored as 8-bit lossy JPEG tiles.
struct Lossy {
  std::optional<std::uint32_t> max_size;
  std::uint32_t tile = 256;
  std::uint8_t quality = 90;
  friend bool operator==(const Lossy&, const Lossy&) = default;
};
using DngEncoding = std::variant<Uncompressed, Lossless, Deflate, Lossy>;

// Lossless JPEG tiles are at most this wide; lossy tiles at most 4096.
inline constexpr std::uint32_t kMaxLosslessTile = 65534;
inline constexpr std::uint32_t kMaxLossyTile = 4096;

// The stored samples and the tags that describe them.
struct EncodedSamples {
  std::uint16_t bits_per_sample = 16;  // written once per sample
  std::uint16_t compression = 1;
  std::optional<std::uint16_t> predictor;
  bool float_samples = false;                               // SampleFormat 3
  std::optional<std::vector<std::uint16_t>> linearization;  // lossy files only
  tiff::ImageData data;
};

// The strips or tiles of `image` (whose sample list holds width x height x
// samples_per_pixel values) in `encoding`; Lossy expects the 8-bit RGB
// image the writer prepared. Fails with "tile too large" for lossless tiles
// beyond 65534 and with "lossy JPEG tile: ..." when the JPEG encoder fails.
RawResult<EncodedSamples> encode_samples(const RawImage& image, const DngEncoding& encoding, bool big_endian);

// How lossless JPEG tiles of `side` (even, at most 65534) cover an image:
// tile_width x tile_length tiles, or one strip of the whole image, each
// coded as a frame of frame_width x tile_length pixels of `components`
// samples.
struct LosslessLayout {
  bool one_strip = false;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_length = 0;  // the strip's rows when one_strip
  std::size_t components = 0;
  std::size_t frame_width = 0;
  friend bool operator==(const LosslessLayout&, const LosslessLayout&) = default;
};
LosslessLayout lossless_layout(std::size_t image_width, std::size_t image_height, std::size_t samples_per_pixel,
                               std::uint32_t side);

// The 256-entry table that maps stored 8-bit gamma-2.2 values back to
// linear 16-bit ones.
std::vector<std::uint16_t> lossy_linearization();

}  // namespace osprane::raw::dngwrite
