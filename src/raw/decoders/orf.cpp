#include "raw/decoders/orf.h"

#include <algorithm>

#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::orf {
namespace {


}  // namespace

std::optional<tiff::makernote::MakerNote> maker_note(io::Bytes bytes, const tiff::Tiff& tiff) {
  const tiff::Ifd* exif = tiff.exif();
  const tiff::Entry* entry = exif ? exif->get(tiff::tag::MakerNote) : nullptr;
  if (!entry) return std::nullopt;
  return tiff::makernote::parse_makernote(bytes, entry->offset, entry->count(), tiff.byte_order);
}

std::optional<tiff::Ifd> sub_ifd(io::Bytes bytes, const tiff::makernote::MakerNote& note, std::uint16_t tag) {
  const tiff::Entry* entry = note.ifd.get(tag);
  if (!entry) return std::nullopt;
  std::uint64_t start = entry->offset;
  const tiff::Type type = entry->value.type();
  if (type != tiff::Type::Byte && type != tiff::Type::Undefined) {
    const auto value = entry->value.get_u64(0);
    if (!value || __builtin_add_overflow(*value, note.base, &start)) return std::nullopt;
  }
  tiff::TiffLimits limits;
  limits.max_ifds = 4;
  limits.max_depth = 1;
  limits.children = false;
  auto parsed = tiff::reader::parse_ifd_at(bytes, start, note.byte_order, note.base, false, limits);
  if (!parsed) return std::nullopt;
  return std::move(parsed->ifd);
}

std::optional<io::Bytes> preview(io::Bytes bytes) {
  const auto tiff = tiff::Tiff::parse(bytes);
  if (!tiff) return std::nullopt;
  const auto note = maker_note(bytes, *tiff);
  if (!note) return std::nullopt;
  const auto settings = sub_ifd(bytes, *note, tiff::olympus_note_tag::CameraSettings);
  if (!settings) return std::nullopt;
  const auto start_tag = settings->u64(tiff::olympus_settings_tag::PreviewStart);
  const auto length = settings->u64(tiff::olympus_settings_tag::PreviewLength);
  if (!start_tag || !length) return std::nullopt;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(note->base, *start_tag, &start) || __builtin_add_overflow(start, *length, &end)) {
    return std::nullopt;
  }
  if (start > bytes.size()) return std::nullopt;
  return bytes.subspan(start, std::min<std::uint64_t>(end, bytes.size()) - start);
}

}  // namespace osprane::raw::vendor::orf
