// The still-image writers on fuzz-chosen sizes, channel counts, sample
// forms, qualities and pixels, each result decoded back by our own decoder:
// a writer must never break its own preconditions, and everything it
// returns must be a readable file of the size asked for.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/decode.h"
#include "codecs/encode_jpeg.h"
#include "codecs/encode_png.h"
#include "codecs/encode_tiff.h"
#include "codecs/encode_webp.h"
#include "codecs/gainmap.h"

using namespace osprane::codecs;

namespace {

void check(const std::expected<std::vector<std::uint8_t>, Error>& file, std::uint32_t width, std::uint32_t height) {
  if (!file) return;
  const auto d = decode(*file, {});
  if (!d || d->full_width != width || d->full_height != height) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint32_t width = 1 + data[0] % 96 + (data[1] & 1) * 100;
  const std::uint32_t height = 1 + data[1] % 80;
  const std::uint8_t channels = static_cast<std::uint8_t>(data[2] % 5);  // 0 is refused
  const std::uint8_t quality = data[3];
  const std::uint8_t chroma = data[4] % 4;
  const int form = data[5] % 3;
  const auto compression = static_cast<TiffCompression>(data[6] % 4);
  const std::span<const std::uint8_t> rest(data + 8, size - 8);
  const std::size_t samples = std::size_t{width} * height * (channels ? channels : 1);
  std::vector<std::uint8_t> u8(samples);
  std::vector<std::uint16_t> u16(samples);
  std::vector<float> f32(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const std::uint8_t b = rest.empty() ? static_cast<std::uint8_t>(i) : rest[i % rest.size()];
    u8[i] = b;
    u16[i] = static_cast<std::uint16_t>(b * 257 + i);
    f32[i] = static_cast<float>(b) / 64.0f - 0.5f;
  }
  // Sometimes a buffer one sample short, which every writer must refuse.
  const std::size_t keep = (data[7] & 1) ? samples - 1 : samples;
  const EncodeSamples s = form == 0   ? EncodeSamples{EncodeSamples::U8(std::span(u8).first(keep))}
                          : form == 1 ? EncodeSamples{EncodeSamples::U16(std::span(u16).first(keep))}
                                      : EncodeSamples{EncodeSamples::F32(std::span(f32).first(keep))};
  const EncodeImage image{s, width, height, channels};
  const EncodeMetadata meta{.dpi = static_cast<std::uint16_t>(data[7] * 3)};
  const bool valid = image.validate().has_value();

  const auto jpeg = encode::encode_jpeg(image, quality, chroma, meta);
  if (jpeg.has_value() && (!valid || form != 0)) __builtin_trap();
  check(jpeg, width, height);
  const auto png = encode::encode_png(image, meta);
  if (png.has_value() && (!valid || form == 2)) __builtin_trap();
  check(png, width, height);
  const auto webp = encode::encode_webp_lossless(image, meta);
  if (webp.has_value() && (!valid || form != 0)) __builtin_trap();
  check(webp, width, height);
  const auto tiff = encode::encode_tiff(image, compression, meta);
  if (tiff.has_value() != valid) __builtin_trap();
  check(tiff, width, height);

  // The gain map from fuzz-chosen renditions, and the file around it.
  const std::size_t pixels = std::size_t{width} * height;
  std::vector<float> sdr(pixels * 3), hdr(pixels * 3);
  for (std::size_t i = 0; i < pixels * 3; ++i) {
    sdr[i] = f32[i % f32.size()];
    hdr[i] = f32[(i * 7 + 3) % f32.size()] * 4.0f;
  }
  if (data[5] & 8) hdr[0] = NAN;
  const gainmap::GainMapParams params{.scale = std::size_t{1} << (data[6] % 3),
                                      .gamma = 0.5f + (data[4] & 3),
                                      .offset = 0.015625f,
                                      .multichannel = (data[5] & 4) != 0};
  const auto map = gainmap::compute(sdr, hdr, width, height, {0.2627f, 0.678f, 0.0593f}, params);
  if (!map || !map->meta.is_valid()) __builtin_trap();
  const EncodeImage base{EncodeSamples{EncodeSamples::U8(u8)}, width, height, channels};
  const auto file = gainmap::encode_jpeg(base, map->image, map->meta, quality, chroma, {});
  if (file.has_value() != (channels >= 3)) __builtin_trap();
  check(file, width, height);
  return 0;
}
