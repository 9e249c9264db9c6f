#include "raw/decoders/mef.h"

#include <algorithm>

#include "base/numbers.h"
#include "raw/codecs/unpack.h"
#include "raw/decoders/packed_cfa_strip.h"
#include "raw/decoders/vendor.h"
#include "raw/develop/wb_estimate.h"
#include "raw/internal/tiff_text.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::mef {
namespace {

constexpr std::uint64_t kCropLeft = 24;
constexpr std::uint64_t kCropTop = 12;
constexpr std::uint64_t kPreviewScale = 4;

Rect default_crop(const std::optional<RgbPreview>& preview, std::size_t width, std::size_t height) {
  const Rect whole{0, 0, width, height};
  if (!preview) return whole;
  const auto w = base::checked_mul<std::uint64_t>(preview->width, kPreviewScale);
  const auto h = base::checked_mul<std::uint64_t>(preview->height, kPreviewScale);
  if (!w || !h || *w == 0 || *h == 0 || *w + kCropLeft > width || *h + kCropTop > height) return whole;
  return {kCropLeft, kCropTop, *w, *h};
}

void unpack_stream(io::Bytes strip, std::span<std::uint16_t> out) { unpack::unpack_msb(strip, 12, out); }

}  // namespace

const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, std::uint64_t file_length) {
  if (internal::make_upper(tiff).rfind("MAMIYA", 0) != 0) return nullptr;
  // Two 12-bit samples in every three bytes.
  const PackedStrip packing{
      std::nullopt,
      [](std::uint64_t width) { return width != 0 && width % 2 == 0; },
      [](std::uint64_t width, std::uint64_t height) -> std::optional<std::uint64_t> {
        const auto scaled = base::checked_mul(width, std::uint64_t{3});
        return scaled ? base::checked_mul(*scaled / 2, height) : std::nullopt;
      },
  };
  return find_packed_cfa_strip(tiff, file_length, packing);
}

std::optional<RgbPreview> rgb_preview(const tiff::Tiff& tiff, io::Bytes bytes) {
  std::optional<RgbPreview> best;
  for (const tiff::Ifd* ifd : tiff.all_ifds()) {
    if (ifd->u16(tiff::tag::PhotometricInterpretation) != 2) continue;
    const auto compression = ifd->u64(tiff::tag::Compression);
    if (compression && *compression != 1) continue;
    if (ifd->u64(tiff::tag::SamplesPerPixel) != 3) continue;
    const auto bits = ifd->u64s(tiff::tag::BitsPerSample);
    if (bits && std::any_of(bits->begin(), bits->end(), [](std::uint64_t b) { return b != 8; })) continue;
    const auto info = ifd->image();
    if (!info) continue;
    const auto chunks = info->chunks(bytes.size());
    if (chunks.size() != 1) continue;
    const auto strip = tiff::image::chunk_bytes(bytes, chunks.front());
    const std::uint64_t area = std::uint64_t{info->width} * info->height;
    if (!strip || strip->size() / 3 < area) continue;
    if (!best || area >= std::uint64_t{best->width} * best->height) {
      best = RgbPreview{strip->first(area * 3), info->width, info->height};
    }
  }
  return best;
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  auto picture = read_packed_picture(bytes, "Mef", raw_ifd(tiff, bytes.size()), unpack_stream);
  if (!picture) return std::unexpected(picture.error());
  const auto preview = rgb_preview(tiff, bytes);
  const BlackLevel black = BlackLevel::uniform(0.0f);
  const Rect crop = default_crop(preview, picture->width, picture->height);
  const wb_estimate::RawMosaic view = mosaic_view(*picture, black, crop);
  const auto as_shot = preview ? wb_estimate::as_shot_rgb(preview->rgb, preview->width, preview->height, view)
                               : wb_estimate::as_shot(bytes, view);
  const tiff::Ifd& ifd0 = tiff.ifds.front();
  const tiff::Ifd& oriented = picture->raw->contains(tiff::tag::Orientation) ? *picture->raw : ifd0;
  return finish_packed_picture(std::move(*picture), tiff, RawFormat::Mef, black, crop, as_shot,
                               orientation_of(oriented), header_only);
}

}  // namespace osprane::raw::vendor::mef
