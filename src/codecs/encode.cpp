#include "codecs/encode.h"

#include <algorithm>
#include <limits>

#include "base/contract.h"
#include "base/format.h"

namespace osprane::codecs {

EncodeSamples::U8 EncodeSamples::u8() const {
  if (!is_u8()) base::contract_fail("encode samples are not 8-bit");
  return std::get<U8>(samples);
}

EncodeSamples::U16 EncodeSamples::u16() const {
  if (!is_u16()) base::contract_fail("encode samples are not 16-bit");
  return std::get<U16>(samples);
}

EncodeSamples::F32 EncodeSamples::f32() const {
  if (!is_f32()) base::contract_fail("encode samples are not float");
  return std::get<F32>(samples);
}

EncodeImage EncodeImage::rgba8(const raster::Image<raster::Rgba8>& image) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (image.width > max || image.height > max) base::contract_fail("image too large for an encoder");
  const std::size_t pixels = std::min(image.pixels.size(), image.pixel_count());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
  return EncodeImage{
      .samples = {EncodeSamples::U8(bytes, pixels * 4)},
      .width = static_cast<std::uint32_t>(image.width),
      .height = static_cast<std::uint32_t>(image.height),
      .channels = 4,
  };
}

std::expected<void, Error> EncodeImage::validate() const {
  if (channels < 1 || channels > 4) return std::unexpected(Error::encode(base::format("unsupported channel count {}", channels)));
  if (width == 0 || height == 0) return std::unexpected(Error::encode("zero dimension"));
  const std::uint64_t needed = sample_count();
  if (samples.size() < needed)
    return std::unexpected(Error::encode(base::format("sample buffer too short: {} < {}", samples.size(), needed)));
  return {};
}

}  // namespace osprane::codecs
