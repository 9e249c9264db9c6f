// The PSD writer: one merged image, no layers.
#include <algorithm>

#include "base/format.h"
#include "codecs/encode_psd.h"
#include "codecs/internal/be_bytes.h"
#include "codecs/psd.h"

namespace osprane::codecs::psd {
namespace {

// The largest side a version-1 document holds.
constexpr std::uint32_t kMaxSide = 30000;
// A PackBits row length is stored in two bytes.
constexpr std::size_t kMaxPackedRow = 65535;

constexpr std::uint16_t kResolution = 1005, kIcc = 1039, kExif = 1058, kXmp = 1060;

void block(std::vector<std::uint8_t>& out, std::uint16_t id, std::span<const std::uint8_t> data) {
  out.insert(out.end(), {'8', 'B', 'I', 'M'});
  put_u16(out, id);
  put_u16(out, 0);  // empty name and its pad byte
  put_u32(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
}

}  // namespace

void packbits(io::Bytes row, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t n = 1;
    while (i + n < row.size() && n < 128 && row[i + n] == row[i]) ++n;
    if (n >= 2) {
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(n)));
      out.push_back(row[i]);
      i += n;
      continue;
    }
    std::size_t length = 1;
    while (i + length < row.size() && length < 128 &&
           !(i + length + 1 < row.size() && row[i + length] == row[i + length + 1]))
      ++length;
    out.push_back(static_cast<std::uint8_t>(length - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
               row.begin() + static_cast<std::ptrdiff_t>(i + length));
    i += length;
  }
}

std::vector<std::uint8_t> resource_section(const EncodeMetadata& metadata) {
  std::vector<std::uint8_t> out;
  if (const auto dpi = metadata.density()) {
    std::vector<std::uint8_t> data;
    for (int axis = 0; axis < 2; ++axis) {
      put_u32(data, std::uint64_t{*dpi} << 16);
      put_u16(data, 1);  // pixels per inch
      put_u16(data, 1);  // shown in inches
    }
    block(out, kResolution, data);
  }
  if (metadata.icc) block(out, kIcc, *metadata.icc);
  if (metadata.exif) block(out, kExif, *metadata.exif);
  if (metadata.xmp) block(out, kXmp, *metadata.xmp);
  return out;
}

std::expected<std::vector<std::uint8_t>, Error> encode(const EncodeImage& image, const EncodeMetadata& metadata) {
  if (auto valid = image.validate(); !valid) return std::unexpected(valid.error());
  if (image.width > kMaxSide || image.height > kMaxSide)
    return std::unexpected(Error::encode(base::format("{} × {} is larger than a PSD can hold ({} px a side): use TIFF",
                                                      image.width, image.height, kMaxSide)));
  if (image.samples.is_f32()) return std::unexpected(Error::encode("32-bit float PSD is not supported: use TIFF"));
  const unsigned channels = image.channels >= 3 ? 3 : 1;
  const bool sixteen = image.samples.is_u16();
  const std::size_t pixels = std::size_t{image.width} * image.height;

  std::vector<std::uint8_t> out;
  out.insert(out.end(), {'8', 'B', 'P', 'S'});
  put_u16(out, 1);
  out.insert(out.end(), 6, 0);
  put_u16(out, channels);
  put_u32(out, image.height);
  put_u32(out, image.width);
  put_u16(out, sixteen ? 16 : 8);
  put_u16(out, channels == 3 ? 3 : 1);
  put_u32(out, 0);  // colour mode data
  const auto resources = resource_section(metadata);
  if (resources.size() > 0xFFFFFFFFull) return std::unexpected(Error::encode("metadata too large for PSD"));
  put_u32(out, resources.size());
  out.insert(out.end(), resources.begin(), resources.end());
  put_u32(out, 0);  // layer and mask information

  if (sixteen) {
    put_u16(out, 0);
    const auto samples = image.samples.u16();
    out.reserve(out.size() + pixels * channels * 2);
    for (unsigned c = 0; c < channels; ++c)
      for (std::size_t p = 0; p < pixels; ++p) put_u16(out, samples[p * image.channels + c]);
    return out;
  }
  put_u16(out, 1);
  const auto samples = image.samples.u8();
  std::vector<std::uint8_t> lengths, data, plane(pixels);
  for (unsigned c = 0; c < channels; ++c) {
    for (std::size_t p = 0; p < pixels; ++p) plane[p] = samples[p * image.channels + c];
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const std::size_t before = data.size();
      packbits(io::Bytes(plane).subspan(std::size_t{y} * image.width, image.width), data);
      const std::size_t length = data.size() - before;
      if (length > kMaxPackedRow) return std::unexpected(Error::encode("PSD row too long"));
      put_u16(lengths, static_cast<std::uint32_t>(length));
    }
  }
  out.insert(out.end(), lengths.begin(), lengths.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace osprane::codecs::psd

namespace osprane::codecs::encode {

Result<std::vector<std::uint8_t>> encode_psd(const EncodeImage& image, const EncodeMetadata& metadata) {
  return psd::encode(image, metadata);
}

}  // namespace osprane::codecs::encode
