#include "raw/decoders/erf.h"

#include <algorithm>

#include "base/numbers.h"
#include "raw/codecs/block12.h"
#include "raw/decoders/packed_cfa_strip.h"
#include "raw/decoders/vendor.h"
#include "raw/develop/wb_estimate.h"
#include "raw/internal/tiff_text.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::erf {
namespace {

constexpr std::size_t kHeaderLength = 8;  // "EPSON\0" and two bytes
constexpr std::uint32_t kCropLeft = 20;
constexpr std::uint32_t kCropTop = 12;
constexpr double kMaxBlack = 4094;

BlackLevel black_level(const tiff::Ifd* note) {
  const auto values = note ? note->f64s(tiff::epson_note_tag::BlackLevels) : std::nullopt;
  if (!values || values->size() != 4 || std::any_of(values->begin(), values->end(), [](double v) { return !(v <= kMaxBlack); })) {
    return BlackLevel::uniform(0.0f);
  }
  BlackLevel black;
  black.values.assign(values->begin(), values->end());
  black.repeat_rows = 2;
  black.repeat_cols = 2;
  return black;
}

Rect default_crop(const tiff::Ifd* note, std::size_t width, std::size_t height) {
  const Rect whole{0, 0, width, height};
  const auto w = note ? note->u32(tiff::epson_note_tag::PictureWidth) : std::nullopt;
  const auto h = note ? note->u32(tiff::epson_note_tag::PictureHeight) : std::nullopt;
  if (!w || !h || *w == 0 || *h == 0 || std::uint64_t{*w} + kCropLeft > width || std::uint64_t{*h} + kCropTop > height) {
    return whole;
  }
  return {kCropLeft, kCropTop, *w, *h};
}

}  // namespace

const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, std::uint64_t file_length) {
  if (internal::make_upper(tiff).find("EPSON") == std::string::npos) return nullptr;
  // Ten 12-bit samples in every 16 bytes.
  const PackedStrip packing{
      32769,
      [](std::uint64_t width) { return width != 0 && width % 10 == 0; },
      [](std::uint64_t width, std::uint64_t height) -> std::optional<std::uint64_t> {
        const auto scaled = base::checked_mul(width, std::uint64_t{16});
        return scaled ? base::checked_mul(*scaled / 10, height) : std::nullopt;
      },
  };
  return find_packed_cfa_strip(tiff, file_length, packing);
}

std::optional<tiff::Ifd> maker_note(io::Bytes bytes, const tiff::Tiff& tiff) {
  const tiff::Ifd* exif = tiff.exif();
  const tiff::Entry* entry = exif ? exif->get(tiff::tag::MakerNote) : nullptr;
  if (!entry || !io::fits(bytes.size(), entry->offset, 6) ||
      !io::starts_with(bytes.subspan(entry->offset), std::string_view("EPSON\0", 6))) {
    return std::nullopt;
  }
  tiff::TiffLimits limits;
  limits.max_ifds = 1;
  limits.max_depth = 0;
  limits.children = false;
  auto parsed = tiff::reader::parse_ifd_at(bytes, entry->offset + kHeaderLength, tiff.byte_order, 0, false, limits);
  if (!parsed) return std::nullopt;
  return std::move(parsed->ifd);
}

void unpack(io::Bytes strip, std::span<std::uint16_t> out) {
  block12::unpack(strip, block12::PairOrder::MsbFirst, out);
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  if (tiff.ifds.empty()) return std::unexpected(RawError::corrupt("Erf TIFF without IFDs"));
  auto picture = read_packed_picture(bytes, "Erf", raw_ifd(tiff, bytes.size()), unpack);
  if (!picture) return std::unexpected(picture.error());
  const auto note = maker_note(bytes, tiff);
  const tiff::Ifd* note_ifd = note ? &*note : nullptr;
  BlackLevel black = black_level(note_ifd);
  const Rect crop = default_crop(note_ifd, picture->width, picture->height);
  const wb_estimate::RawMosaic view = mosaic_view(*picture, black, crop);
  const auto as_shot = wb_estimate::as_shot(bytes, view);
  return finish_packed_picture(std::move(*picture), tiff, RawFormat::Erf, std::move(black), crop, as_shot,
                               orientation_of(tiff.ifds.front()), header_only);
}

}  // namespace osprane::raw::vendor::erf
