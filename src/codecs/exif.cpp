#include "codecs/exif.h"

#include "io/byte_cursor.h"
#include "tiff/tags.h"

namespace osprane::codecs::exif {
namespace {

constexpr std::uint32_t COLOR_SPACE_UNCALIBRATED = 65535;
constexpr std::uint64_t ENTRY_SIZE = 12;

io::ByteCursor cursor_of(const Tiff& tiff) {
  return io::ByteCursor(tiff.data, tiff.little_endian ? io::ByteOrder::Little : io::ByteOrder::Big);
}

const Entry* first_with(const std::vector<Entry>& entries, std::uint16_t tag) {
  for (const Entry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

}  // namespace

std::uint32_t type_size(std::uint16_t kind) {
  static constexpr std::uint32_t SIZES[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return kind < 14 ? SIZES[kind] : 0;
}

std::optional<std::pair<std::vector<Entry>, std::uint32_t>> Tiff::ifd(std::uint64_t offset) const {
  const io::ByteCursor in = cursor_of(*this);
  const auto count = in.at<std::uint16_t>(offset);
  if (!count || *count > MAX_DIRECTORY_ENTRIES) return std::nullopt;
  const std::uint64_t first = offset + 2;  // offset fits, so this cannot overflow
  if (!in.fits(first, ENTRY_SIZE * *count)) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t at = first + ENTRY_SIZE * i;
    entries.push_back(Entry{at + 8, *in.at<std::uint32_t>(at + 4), *in.at<std::uint16_t>(at),
                            *in.at<std::uint16_t>(at + 2)});
  }
  const std::uint32_t next = in.at<std::uint32_t>(first + ENTRY_SIZE * *count).value_or(0);
  return std::pair{std::move(entries), next};
}

std::optional<std::uint32_t> Tiff::uint(std::uint64_t position, std::uint16_t kind) const {
  const io::ByteCursor in = cursor_of(*this);
  io::IoResult<std::uint32_t> value = std::unexpected(io::IoError::Truncated);
  switch (kind) {
    case 1:
    case 7:
      value = in.at<std::uint8_t>(position);
      break;
    case 3:
      value = in.at<std::uint16_t>(position);
      break;
    case 4:
    case 13:
      value = in.at<std::uint32_t>(position);
      break;
    default:
      return std::nullopt;
  }
  if (!value) return std::nullopt;
  return *value;
}

std::optional<io::Bytes> Tiff::bytes(const Entry& entry) const {
  const std::uint32_t size = type_size(entry.kind);
  if (size == 0) return std::nullopt;
  const io::ByteCursor in = cursor_of(*this);
  const std::uint64_t length = static_cast<std::uint64_t>(size) * entry.count;
  std::uint64_t at = entry.value_at;
  if (length > 4) {
    const auto offset = in.at<std::uint32_t>(entry.value_at);
    if (!offset) return std::nullopt;
    at = *offset;
  }
  const auto slice = in.bytes_at(at, length);
  if (!slice) return std::nullopt;
  return *slice;
}

Summary summarize(io::Bytes bytes) {
  Summary out;
  if (bytes.size() < 8) return out;
  Tiff tiff{bytes, true};
  if (io::starts_with(bytes, "II")) {
    tiff.little_endian = true;
  } else if (io::starts_with(bytes, "MM")) {
    tiff.little_endian = false;
  } else {
    return out;
  }
  const io::ByteCursor in = cursor_of(tiff);
  if (*in.at<std::uint16_t>(2) != 42) return out;
  const auto ifd0 = tiff.ifd(*in.at<std::uint32_t>(4));
  if (!ifd0) return out;

  std::optional<std::uint32_t> exif_offset;
  for (const Entry& e : ifd0->first) {
    if (e.tag == tiff::tag::Orientation) {
      const auto value = tiff.uint(e.value_at, e.kind);
      // A LONG orientation counts by its low 16 bits.
      if (value && (*value & 0xFFFF) >= 1 && (*value & 0xFFFF) <= 8)
        out.orientation = static_cast<std::uint16_t>(*value & 0xFFFF);
    } else if (e.tag == tiff::tag::ExifIfd) {
      if (const auto value = tiff.uint(e.value_at, e.kind)) exif_offset = *value;
    }
  }
  if (!exif_offset) return out;

  const auto exif_dir = tiff.ifd(*exif_offset);
  if (!exif_dir) return out;
  const Entry* color_space = first_with(exif_dir->first, tiff::tag::ColorSpace);
  if (!color_space || tiff.uint(color_space->value_at, color_space->kind) != COLOR_SPACE_UNCALIBRATED) return out;
  const Entry* interop = first_with(exif_dir->first, tiff::tag::InteropIfd);
  if (!interop) return out;
  const auto interop_offset = tiff.uint(interop->value_at, interop->kind);
  if (!interop_offset) return out;
  const auto interop_dir = tiff.ifd(*interop_offset);
  if (!interop_dir) return out;
  for (const Entry& e : interop_dir->first) {
    if (e.tag != tiff::tag::InteropIndex) continue;
    const auto value = tiff.bytes(e);
    if (value && io::starts_with(*value, "R03")) out.adobe_rgb = true;
  }
  return out;
}

}  // namespace osprane::codecs::exif
