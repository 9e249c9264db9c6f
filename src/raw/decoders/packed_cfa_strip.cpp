#include "raw/decoders/packed_cfa_strip.h"

#include <string>

#include "meta/exif.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor {

const tiff::Ifd* find_packed_cfa_strip(const tiff::Tiff& tiff, std::uint64_t file_length, const PackedStrip& packing) {
  for (const tiff::Ifd* ifd : tiff.all_ifds()) {
    if (ifd->u16(tiff::tag::PhotometricInterpretation) != 32803) continue;  // CFA
    const auto compression = ifd->u64(tiff::tag::Compression);
    if (packing.compression ? compression != *packing.compression : compression && *compression != 1) continue;
    const auto info = ifd->image();
    if (!info || info->tiled() || info->bits_per_sample.front() != 12) continue;
    if (!packing.width_ok(info->width)) continue;
    const auto chunks = info->chunks(file_length);
    if (chunks.size() != 1 || info->byte_counts.size() != 1) continue;
    const auto expected = packing.bytes_for(info->width, info->height);
    if (expected && info->byte_counts.front() == *expected) return ifd;
  }
  return nullptr;
}

RawResult<PackedPicture> read_packed_picture(io::Bytes bytes, std::string_view name,
                                             const tiff::Ifd* raw,
                                             void (*unpack)(io::Bytes strip, std::span<std::uint16_t> out)) {
  const std::string prefix(name);
  if (!raw) return std::unexpected(RawError::unsupported(prefix + " raw image not found"));
  const auto info = raw->image();
  if (!info) return std::unexpected(RawError::tiff(info.error()));
  const std::uint64_t pixels = std::uint64_t{info->width} * info->height;
  if (pixels == 0 || pixels > kMaxPackedPixels) return std::unexpected(RawError::limit("image too large"));
  auto cfa = cfa_from_tags(*raw);
  if (!cfa) return std::unexpected(RawError::unsupported(prefix + " raw without a 2x2 CFAPattern"));
  const auto chunks = info->chunks(bytes.size());
  const auto strip = chunks.empty() ? std::nullopt : tiff::image::chunk_bytes(bytes, chunks.front());
  if (!strip) return std::unexpected(RawError::corrupt(prefix + " strip outside file"));
  PackedPicture picture{raw, info->width, info->height, std::move(*cfa), U16Samples(pixels)};
  const std::span<std::uint16_t> samples(picture.samples.data(), picture.samples.size());
  unpack(*strip, samples);
  picture.white = white_from_data(samples, 12);
  return picture;
}

wb_estimate::RawMosaic mosaic_view(const PackedPicture& picture, const BlackLevel& black, Rect crop) {
  return {std::span<const std::uint16_t>(picture.samples.data(), picture.samples.size()),
          picture.cfa,
          black,
          picture.width,
          crop.x,
          crop.y,
          crop.width,
          crop.height,
          picture.white};
}

RawResult<RawImage> finish_packed_picture(PackedPicture picture, const tiff::Tiff& tiff, RawFormat format,
                                          BlackLevel black, Rect crop, std::optional<std::array<float, 3>> as_shot,
                                          geom::Orientation orientation, bool header_only) {
  RawImage image = start_image(format, meta::exif::from_tiff(tiff), orientation);
  image.white = {picture.white};
  image.width = picture.width;
  image.height = picture.height;
  image.bits_per_sample = 12;
  image.cfa = std::move(picture.cfa);
  image.black = std::move(black);
  image.as_shot_wb = as_shot;
  image.active_area = {0, 0, picture.width, picture.height};
  image.crop = crop;
  return finish_image(std::move(image), std::move(picture.samples), crop, header_only);
}

}  // namespace osprane::raw::vendor
