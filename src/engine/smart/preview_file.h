// A smart preview: the compact stand-in the loader decodes while a photo's
// original is offline. The file is the magic "QVSP1\n", one compact JSON
// header line (keys sorted: enc, h, look_version, scale, tone, w), then a
// baseline JPEG of the linear picture divided by `scale` and sRGB-encoded,
// so the brightest highlights survive the 8-bit round trip. Every function
// here is stateless and may run on any thread; every file is outside input.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media.h"
#include "pipeline/tone.h"
#include "raster/image.h"

namespace osprane::engine::smart {

inline constexpr std::string_view MAGIC = "QVSP1\n";
// The look and pixel-encoding versions the encoder writes; older files are
// stale and rebuilt.
inline constexpr std::uint64_t LOOK_VERSION = 9;
inline constexpr std::uint64_t ENCODING_VERSION = 2;
inline constexpr std::uint8_t JPEG_QUALITY = 97;
// The validity and staleness checks read no more than this of a file.
inline constexpr std::size_t HEAD_BYTES = 4096;
// The pixel budget of the JPEG decode.
inline constexpr std::uint64_t DECODE_MAX_PIXELS = std::uint64_t{1} << 30;

inline constexpr std::string_view NOT_A_SMART_PREVIEW = "not a smart preview";
inline constexpr std::string_view BAD_SMART_PREVIEW = "bad smart preview";

using LinearImage = raster::Image<raster::Rgb>;

struct Decoded {
  LinearImage image;
  std::optional<pipeline::tone::CameraTone> tone;
};

// The factor the stored values are divided by: the sample at rank
// ⌊n × 0.9995⌋ (at most n − 1) of the pixels' finite channel maxima, or 1
// when that is below 1 or there is no sample.
float scale_of(const LinearImage& image);

// The 8-bit code stored for a linear value already divided by the scale:
// clamped to 0..1 (NaN as 0), the sRGB curve, × 255, rounded half away
// from zero.
std::uint8_t srgb_code(float linear);

// The complete file bytes, or the encoder's error text.
std::expected<std::vector<std::uint8_t>, std::string> encode(const LinearImage& image,
                                                             const std::optional<pipeline::tone::CameraTone>& tone);

// The picture (multiplied back by the header's scale) and the tone, or
// "not a smart preview", "bad smart preview", the JSON reader's text for a
// damaged header, or the image decoder's text. `max_pixels` bounds the JPEG.
std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> bytes,
                                           std::uint64_t max_pixels = DECODE_MAX_PIXELS);

// The whole file decoded as a source for the loader: no source information
// of its own, the file's tone. A read failure gives "{path}: {system text}".
std::expected<media::DecodedSource, std::string> load(const std::filesystem::path& path);

// Whether the file looks complete: the magic, a header whose w and h are
// positive integers, FF D8 after it within the first 4096 bytes, and FF D9
// as the file's last two bytes. Any failure gives false.
bool is_valid(const std::filesystem::path& path);

// A valid file made with an older look or encoding version.
bool is_stale(const std::filesystem::path& path);

}  // namespace osprane::engine::smart
