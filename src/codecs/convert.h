// The last step of every decoder: samples in the file's layout and precision
// plus the colour information found become a Decoded image in linear light.
// Also the size check decoders make before they allocate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/sample_vector.h"
#include "codecs/decoded.h"
#include "codecs/error.h"

namespace osprane::codecs::convert {

// A decoder's output samples: zero until written, pages untouched until then.
template <class T>
using Samples = base::SampleVector<T>;

// Decoded samples, interleaved, rows without gaps. U8 reads as s / 255,
// U16 as s / 65535, F32 as stored (possibly outside 0..1).
using Buf = std::variant<Samples<std::uint8_t>, Samples<std::uint16_t>, Samples<float>>;

}  // namespace osprane::codecs::convert

namespace osprane::codecs {

// The colour model of the samples: 1, 3 or 4 colour channels. CMYK values
// run from 0 (no ink) to 1 (full ink).
enum class SampleLayout : std::uint8_t { Gray, Rgb, Cmyk };

}  // namespace osprane::codecs

namespace osprane::codecs::convert {

// What a decoder hands over.
struct Raw {
  Buf buf;
  std::size_t width = 0;  // after any reduced-scale decode
  std::size_t height = 0;
  bool has_alpha = false;      // one alpha sample follows the colour samples
  bool premultiplied = false;  // colour samples are multiplied by alpha
  SampleLayout layout = SampleLayout::Rgb;
  std::uint8_t bits = 8;  // bits per sample in the file

  // Samples per pixel: 1, 3 or 4 by layout, plus one for alpha.
  std::size_t stride() const;
  // Colour samples per pixel: 1, 3 or 4.
  std::size_t colour_channels() const;
};

// The colour and metadata a decoder found.
struct Meta {
  std::optional<Bytes> icc;
  std::optional<Bytes> exif;  // TIFF-structured
  std::optional<Bytes> xmp;
  // The space the container declares for the encoded samples; its curves
  // linearise them.
  std::optional<SourceSpace> declared;
  // The decoder already delivers linear samples in this space.
  std::optional<SourceSpace> linear;
  // An orientation the container states, overriding the EXIF one.
  std::optional<std::uint16_t> orientation;
};

// width × height, saturating at the largest 64-bit value.
std::uint64_t pixel_count(std::uint64_t width, std::uint64_t height);

// Zero width or height: Malformed(format, "zero dimension"); a pixel count
// above max_pixels: TooLarge(width, height).
Result<void> check_size(Format format, std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels);

// The Decoded image: alpha separated, samples brought to linear light by
// the first colour source that applies (a linear space, the ICC profile,
// a declared space, the EXIF Adobe RGB hint, sRGB assumed), premultiplied
// alpha undone, orientation settled and the image fitted to the target.
// `full_width` and `full_height` are the size stored in the file.
Result<Decoded> finish(Format format, Raw raw, Meta meta, std::uint32_t full_width, std::uint32_t full_height,
                       const DecodeOptions& options);

// Samples through the three curves (grey data: the green curve on all three
// channels).
raster::Image<raster::Rgb> linearize(const Raw& raw, std::size_t stride, const std::array<Trc, 3>& curves);
// The first n samples of every pixel, normalised and clamped to 0..1.
std::vector<float> device_samples(const Raw& raw, std::size_t stride, std::size_t n);
// Samples normalised without a curve (grey on all three channels).
raster::Image<raster::Rgb> to_rgb_passthrough(const Raw& raw, std::size_t stride);
// One CMYK pixel (0..1, 0 no ink) to linear sRGB by the fixed formula.
raster::Rgb cmyk(float c, float m, float y, float k);

}  // namespace osprane::codecs::convert
