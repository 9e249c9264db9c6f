// What a decode gives the caller: the decode options, the decoded image in
// linear light with its colour space, the header record, and the two
// conversions callers use (to the linear Rec.2020 working image and to
// 8-bit sRGB).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/format.h"
#include "codecs/space.h"
#include "raster/image.h"

namespace osprane::codecs {

// The pixel budget callers pass, and the fixed budget of the header readers.
inline constexpr std::uint64_t DEFAULT_MAX_PIXELS = 1ull << 30;
inline constexpr std::uint64_t HEADER_MAX_PIXELS = 1ull << 30;

struct TargetSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TargetSize&, const TargetSize&) = default;
};

struct DecodeOptions {
  // Largest accepted width × height.
  std::uint64_t max_pixels = DEFAULT_MAX_PIXELS;
  // When present, the image is made to fit inside this box (never enlarged);
  // the JPEG decoder may also decode at a reduced scale for it.
  std::optional<TargetSize> target;
};

using Bytes = std::vector<std::uint8_t>;

// A decoded non-raw image. Only convert::finish builds one.
struct Decoded {
  // Linear light in the primaries of `space`, after any fit to the target.
  raster::Image<raster::Rgb> image;
  // Straight coverage 0..1, the size of `image`; absent for opaque sources.
  std::optional<raster::Image<float>> alpha;
  std::optional<Bytes> exif;  // starts with the TIFF header
  std::optional<Bytes> xmp;
  std::optional<Bytes> icc;   // the embedded profile, unchanged
  SourceSpace space;
  // The named space the file declares, when the decoder delivered its
  // samples converted into `space` rather than in the file's own.
  std::optional<NamedSpace> declared_space;
  std::uint32_t width = 0;   // of `image`
  std::uint32_t height = 0;
  std::uint32_t full_width = 0;  // stored in the file, before any reduction
  std::uint32_t full_height = 0;
  std::uint16_t orientation = 1;  // EXIF orientation 1..8
  bool float_samples = false;     // float samples, possibly outside 0..1
  bool has_alpha = false;
  bool gray = false;
  bool cmyk = false;
  Format format = Format::Jpeg;
  std::uint8_t bits = 8;  // bits per sample of the source

  // Linear Rec.2020 with alpha composited over white.
  raster::Image<raster::Rgb> to_working() const;
  // sRGB-encoded bytes with straight alpha (255 without alpha).
  raster::Image<raster::Rgba8> to_srgb8() const;
};

raster::Image<raster::Rgb> to_working(const Decoded& decoded);
raster::Image<raster::Rgba8> to_srgb8(const Decoded& decoded);

// Size and orientation without the pixels.
struct ImageHeader {
  std::uint32_t width = 0;  // full size stored in the file
  std::uint32_t height = 0;
  std::uint16_t orientation = 1;
  Format format = Format::Jpeg;
  friend bool operator==(const ImageHeader&, const ImageHeader&) = default;
};

}  // namespace osprane::codecs
