#include "raw/preview.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "io/byte_cursor.h"
#include "io/signature.h"
#include "meta/cr3.h"
#include "raw/decoders/orf.h"
#include "raw/decoders/raf.h"
#include "raw/internal/tiff_text.h"
#include "raw/probe.h"
#include "tiff/image.h"
#include "tiff/makernote.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::preview {
namespace {

using Bytes = io::Bytes;
using Copy = std::vector<std::uint8_t>;


std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// The bytes from `offset` for `length`, cut at the end; nothing when the
// offset lies past the end.
std::optional<Bytes> slice_at(Bytes file, std::uint64_t offset, std::uint64_t length) {
  if (offset > file.size()) return std::nullopt;
  return file.subspan(offset, std::min<std::uint64_t>(length, file.size() - offset));
}

bool is_usable(Bytes slice) { return jpeg_frame(slice).has_value() || is_jxl(slice); }

// A JPEG cut right after its last end-of-image marker (whole without one).
Copy trimmed(Bytes slice) {
  for (std::size_t i = slice.size(); i >= 2; --i) {
    if (slice[i - 2] == 0xFF && slice[i - 1] == 0xD9) return Copy(slice.begin(), slice.begin() + i);
  }
  return Copy(slice.begin(), slice.end());
}

Copy answer(Bytes slice) { return is_jxl(slice) ? Copy(slice.begin(), slice.end()) : trimmed(slice); }

// The first occurrence at or after `from` of a four-byte box type.
std::optional<std::uint64_t> find_type(Bytes file, std::string_view type, std::uint64_t from) {
  if (from >= file.size()) return std::nullopt;
  const auto it = std::search(file.begin() + from, file.end(), type.begin(), type.end(),
                              [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  if (it == file.end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - file.begin());
}

// The JPEG of the CR3 preview box whose type sits at t: the image starts 20
// bytes after the type and must end inside the box and the file.
std::optional<Bytes> box_jpeg(const io::ByteCursor& cursor, std::uint64_t t, std::uint64_t length_at) {
  const auto box_size = cursor.at<std::uint32_t>(t - 4);
  const auto image_size = cursor.at<std::uint32_t>(length_at);
  if (!box_size || !image_size || *image_size < 4) return std::nullopt;
  const std::uint64_t size = std::max<std::uint32_t>(*box_size, 24);
  const std::uint64_t start = t + 20;
  const std::uint64_t end = start + *image_size;
  if (end > cursor.size() || end > t - 4 + size) return std::nullopt;
  const Bytes image = cursor.data().subspan(start, *image_size);
  if (!jpeg_frame(image)) return std::nullopt;
  return image;
}

// A CR3 preview box ("PRVW" or "THMB") holding a JPEG. PRVW keeps the
// image length 16 bytes after its type; THMB keeps it 12 bytes after (its
// width and height come first, and two short fields follow the length), so
// THMB is tried at both places.
std::optional<Bytes> cr3_box_image(Bytes file, std::string_view type) {
  const io::ByteCursor cursor(file, io::ByteOrder::Big);
  std::uint64_t from = 4;
  while (const auto t = find_type(file, type, from)) {
    from = *t + 4;
    if (*t < 4) continue;
    if (auto image = box_jpeg(cursor, *t, *t + 16)) return image;
    if (type == "THMB") {
      if (auto image = box_jpeg(cursor, *t, *t + 12)) return image;
    }
  }
  return std::nullopt;
}

std::optional<Copy> cr3_preview(Bytes file) {
  if (const auto cr3 = meta::cr3::parse_cr3(file)) {
    for (const auto& track : cr3->tracks) {
      if (track.codec.kind != meta::cr3::Cr3Codec::Kind::Jpeg) continue;
      if (track.data && track.data->offset <= file.size() && track.data->size <= file.size() - track.data->offset) {
        const Bytes data = file.subspan(track.data->offset, track.data->size);
        if (jpeg_frame(data)) return trimmed(data);
      }
      break;
    }
  }
  const auto preview = cr3_box_image(file, "PRVW");
  const auto thumb = cr3_box_image(file, "THMB");
  if (preview && (!thumb || preview->size() >= thumb->size())) return trimmed(*preview);
  if (thumb) return trimmed(*thumb);
  return std::nullopt;
}

std::vector<Bytes> tiff_candidates(Bytes file, const tiff::Tiff& tiff) {
  std::vector<Bytes> list;
  for (const tiff::Ifd* ifd : tiff.all_ifds()) candidates(file, *ifd, 0, list);
  const tiff::Ifd* exif = tiff.exif();
  if (const tiff::Entry* entry = exif ? exif->get(tiff::tag::MakerNote) : nullptr) {
    if (const auto note = tiff::makernote::parse_makernote(file, entry->offset, entry->count(), tiff.byte_order)) {
      candidates(file, note->ifd, note->base, list);
      if (const auto pointer = note->ifd.u64(tiff::nikon_note_tag::PreviewIfd)) {
        const auto sub = tiff::reader::parse_ifd_at(file, saturating_add(note->base, *pointer), note->byte_order,
                                                    note->base, false, tiff::TiffLimits::defaults());
        if (sub) candidates(file, sub->ifd, note->base, list);
      }
    }
  }
  if (const auto orf = vendor::orf::preview(file)) list.push_back(*orf);
  return list;
}

Bytes choose(const std::vector<Bytes>& usable, bool covering, std::uint32_t min_size) {
  std::size_t largest = 0;
  for (std::size_t i = 1; i < usable.size(); ++i) {
    if (usable[i].size() >= usable[largest].size()) largest = i;
  }
  if (!covering) return usable[largest];
  const auto target = jpeg_frame(usable[largest]);
  if (!target) return usable[largest];
  const std::uint64_t big_w = target->width;
  const std::uint64_t big_h = target->height;
  std::optional<std::size_t> best;
  std::uint32_t best_side = 0;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    const auto frame = jpeg_frame(usable[i]);
    if (!frame || frame->width == 0 || frame->height == 0 || frame->components != target->components) continue;
    const std::uint64_t w = frame->width;
    const std::uint64_t h = frame->height;
    const std::uint64_t cross_a = h * big_w;
    const std::uint64_t cross_b = w * big_h;
    const std::uint64_t diff = cross_a > cross_b ? cross_a - cross_b : cross_b - cross_a;
    if (diff * 100 > w * big_h) continue;
    const std::uint32_t side = std::max(frame->width, frame->height);
    if (side < min_size) continue;
    if (!best || side < best_side) {
      best = i;
      best_side = side;
    }
  }
  return usable[best.value_or(largest)];
}

struct ScanWalk {
  std::uint64_t end = 0;  // where the walk stopped
  bool complete = false;
  std::uint32_t components = 0;
};

// Walks one JPEG candidate's segments from the marker after its SOI.
ScanWalk walk_jpeg(const io::ByteCursor& file, std::uint64_t pos) {
  ScanWalk walk;
  bool frame_seen = false;
  for (std::uint32_t markers = 0; markers < kMaxScanMarkers; ++markers) {
    auto byte = file.at<std::uint8_t>(pos);
    if (!byte || *byte != 0xFF) break;
    while ((byte = file.at<std::uint8_t>(pos + 1)) && *byte == 0xFF) ++pos;  // fill bytes
    if (!byte) break;
    const std::uint8_t marker = *byte;
    pos += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9) {
      walk.end = pos;
      walk.complete = frame_seen;
      return walk;
    }
    const bool bad_frame = marker == 0xC3 || (marker >= 0xC5 && marker <= 0xC7) ||
                           (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF);
    if (bad_frame) break;
    const auto length = file.at<std::uint16_t>(pos);
    if (!length || *length < 2) break;
    if (marker >= 0xC0 && marker <= 0xC2) {
      const auto height = file.at<std::uint16_t>(pos + 3);
      const auto width = file.at<std::uint16_t>(pos + 5);
      const auto components = file.at<std::uint8_t>(pos + 7);
      if (frame_seen || !height || !width || !components || *height == 0 || *width == 0) break;
      frame_seen = true;
      walk.components = *components;
    }
    pos += *length;
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker that is neither a
      // stuffed zero nor a restart.
      while (true) {
        const auto b = file.at<std::uint8_t>(pos);
        if (!b) {
          walk.end = file.size();
          return walk;
        }
        if (*b == 0xFF) {
          const auto next = file.at<std::uint8_t>(pos + 1);
          if (!next) {
            walk.end = file.size();
            return walk;
          }
          if (*next != 0x00 && !(*next >= 0xD0 && *next <= 0xD7) && *next != 0xFF) break;
        }
        ++pos;
      }
    }
  }
  walk.end = std::min<std::uint64_t>(pos, file.size());
  return walk;
}

bool starts_jpeg_segment(std::uint8_t marker) {
  return (marker >= 0xC0 && marker <= 0xC4) || marker == 0xDB || marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
}

}  // namespace

std::optional<JpegFrame> jpeg_frame(Bytes slice) {
  const io::ByteCursor s(slice, io::ByteOrder::Big);
  if (slice.size() < 4 || !io::has_signature(slice, io::Signature::JpegStart)) return std::nullopt;
  std::uint64_t p = 2;
  while (p + 4 <= slice.size()) {
    if (*s.at<std::uint8_t>(p) != 0xFF) return std::nullopt;
    const std::uint8_t marker = *s.at<std::uint8_t>(p + 1);
    if (marker == 0xFF) {
      p += 1;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xC2) {
      const auto height = s.at<std::uint16_t>(p + 5);
      const auto width = s.at<std::uint16_t>(p + 7);
      const auto components = s.at<std::uint8_t>(p + 9);
      if (!height || !width || !components) return std::nullopt;
      return JpegFrame{*width, *height, *components};
    }
    if (marker == 0xC3 || (marker >= 0xC5 && marker <= 0xC7) || marker == 0xCB || (marker >= 0xCD && marker <= 0xCF) ||
        marker == 0xD9 || marker == 0xDA) {
      return std::nullopt;
    }
    p += std::uint64_t{*s.at<std::uint16_t>(p + 2)} + 2;
  }
  return std::nullopt;
}

bool is_jxl(Bytes slice) {
  return io::has_signature(slice, io::Signature::JxlCodestream) || io::has_signature(slice, io::Signature::JxlContainer);
}

void candidates(Bytes file, const tiff::Ifd& ifd, std::uint64_t base, std::vector<Bytes>& list) {
  for (const tiff::Entry& entry : ifd.entries) {
    if (entry.value.type() != tiff::Type::Undefined || entry.value.size() <= kMinUndefinedPreview) continue;
    const auto slice = slice_at(file, entry.offset, entry.value.size());
    if (slice && io::has_signature(*slice, io::Signature::JpegStart)) list.push_back(*slice);
  }
  if (ifd.contains(tiff::tag::JpegInterchangeFormat) && ifd.contains(tiff::tag::JpegInterchangeFormatLength)) {
    const std::uint64_t start = saturating_add(base, ifd.u64(tiff::tag::JpegInterchangeFormat).value_or(0));
    if (const auto slice = slice_at(file, start, ifd.u64(tiff::tag::JpegInterchangeFormatLength).value_or(0))) list.push_back(*slice);
  }
  const auto compression = ifd.u64(tiff::tag::Compression);
  const bool jpeg_coded = compression == 6 || compression == 7 || compression == 34892;
  const bool jxl_coded = compression == 52546 && (ifd.u64(tiff::tag::PhotometricInterpretation) == 1 || ifd.u64(tiff::tag::PhotometricInterpretation) == 2);
  if (!jpeg_coded && !jxl_coded) return;
  const auto info = ifd.image();
  if (!info) return;
  const auto chunks = info->chunks(file.size());
  if (chunks.size() != 1) return;
  const auto bytes = tiff::image::chunk_bytes(file, chunks.front());
  if (!bytes) return;
  if (jpeg_coded || (bytes->size() >= 2 && is_jxl(*bytes))) list.push_back(*bytes);
}

std::optional<Copy> preview_covering(Bytes file, bool covering, std::uint32_t min_size) {
  if (io::has_signature(file, io::Signature::Raf)) {
    const auto header = vendor::raf::header(file);
    if (!header || !header->jpeg) return std::nullopt;
    const Bytes jpeg = file.subspan(header->jpeg->offset, header->jpeg->length);
    if (!jpeg_frame(jpeg)) return std::nullopt;
    return trimmed(jpeg);
  }
  const auto format = probe(file);
  if (format == RawFormat::Cr3) return cr3_preview(file);
  if (format == RawFormat::Crw || format == RawFormat::Mrw || format == RawFormat::X3f) return scan_for_jpeg(file);
  const auto tiff = tiff::Tiff::parse(file);
  if (!tiff) return std::nullopt;
  std::vector<Bytes> usable;
  for (Bytes slice : tiff_candidates(file, *tiff)) {
    if (is_usable(slice)) usable.push_back(slice);
  }
  if (usable.empty()) {
    if (format == RawFormat::Orf || format == RawFormat::Erf || format == RawFormat::OtherTiff) {
      return scan_for_jpeg(file);
    }
    return std::nullopt;
  }
  return answer(choose(usable, covering, min_size));
}

std::optional<Copy> embedded_preview(Bytes file) { return preview_covering(file, false, 0); }

std::optional<Copy> embedded_preview_covering(Bytes file, std::uint32_t min_size) {
  return preview_covering(file, true, min_size);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> bounded_preview(Bytes bytes) {
  if (!io::has_signature(bytes, io::Signature::Raf)) return std::nullopt;
  const auto header = vendor::raf::header(bytes);
  if (!header || !header->jpeg) return std::nullopt;
  return std::pair{header->jpeg->offset, header->jpeg->length};
}

std::optional<Copy> embedded_preview_from_range(Bytes bytes, std::uint64_t length) {
  if (length <= 3 || bytes.size() < length) return std::nullopt;
  const Bytes slice = bytes.first(length);
  if (!jpeg_frame(slice)) return std::nullopt;
  return trimmed(slice);
}

std::optional<PreviewSpace> embedded_preview_color_space(Bytes file) {
  const auto tiff = tiff::Tiff::parse(file);
  if (!tiff || tiff->ifds.empty()) return std::nullopt;
  const tiff::Ifd* exif = tiff->exif();
  if (!exif) return std::nullopt;
  const tiff::Ifd& ifd0 = tiff->ifds.front();
  const auto make = ifd0.get(tiff::tag::Make) ? ifd0.get(tiff::tag::Make)->value.as_str() : std::nullopt;
  if (make && internal::ascii_upper(*make).rfind("NIKON", 0) == 0) {
    if (const tiff::Entry* entry = exif->get(tiff::tag::MakerNote)) {
      const auto note = tiff::makernote::parse_makernote(file, entry->offset, entry->count(), tiff->byte_order);
      const tiff::Entry* space = note ? note->ifd.get(tiff::nikon_note_tag::ColorSpace) : nullptr;
      if (space && (space->value.type() == tiff::Type::Short || space->value.type() == tiff::Type::SShort)) {
        const auto v = space->value.get_u64(0);
        if (v == 1) return PreviewSpace::Srgb;
        if (v == 2) return PreviewSpace::AdobeRgb;
      }
    }
  }
  if (ifd0.contains(tiff::tag::DngVersion)) return std::nullopt;
  const auto space = exif->u64(tiff::tag::ColorSpace);
  if (space == 1) return PreviewSpace::Srgb;
  if (space == 65535 && exif->interop) {
    const auto index = exif->interop->bytes(tiff::tag::InteropIndex);
    if (index && io::starts_with(*index, "R03")) return PreviewSpace::AdobeRgb;
  }
  return std::nullopt;
}

std::optional<bool> embedded_preview_dynamic_range_optimized(Bytes file) {
  const auto tiff = tiff::Tiff::parse(file);
  if (!tiff || tiff->ifds.empty()) return std::nullopt;
  const tiff::Ifd& ifd0 = tiff->ifds.front();
  const auto make = ifd0.get(tiff::tag::Make) ? ifd0.get(tiff::tag::Make)->value.as_str() : std::nullopt;
  if (!make || internal::ascii_upper(base::trim_white_space(*make)).rfind("SONY", 0) != 0) return std::nullopt;
  const tiff::Ifd* exif = tiff->exif();
  const tiff::Entry* entry = exif ? exif->get(tiff::tag::MakerNote) : nullptr;
  if (!entry) return std::nullopt;
  const auto note = tiff::makernote::parse_makernote(file, entry->offset, entry->count(), tiff->byte_order);
  if (!note) return std::nullopt;
  const auto v = note->ifd.u64(tiff::sony_note_tag::DynamicRangeOptimizer);
  if (!v) return std::nullopt;
  if (*v == 0) return false;
  if ((*v >= 1 && *v <= 3) || (*v >= 8 && *v <= 12) || (*v >= 16 && *v <= 23)) return true;
  return std::nullopt;
}

std::optional<Copy> scan_for_jpeg(Bytes file) {
  const io::ByteCursor cursor(file, io::ByteOrder::Big);
  const std::uint64_t length = file.size();
  std::uint64_t budget = length > UINT64_MAX / 8 ? UINT64_MAX : std::max(length * 8, kMinScanBudget);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> best;  // start, end
  std::uint64_t k = 1;
  while (k < length) {
    const auto it = std::find(file.begin() + k, file.end(), std::uint8_t{0xD8});
    if (it == file.end()) break;
    k = static_cast<std::uint64_t>(it - file.begin());
    const auto next = cursor.at<std::uint8_t>(k + 1);
    const auto marker = cursor.at<std::uint8_t>(k + 2);
    if (k == 0 || !next || *next != 0xFF || !marker || !starts_jpeg_segment(*marker)) {
      ++k;
      continue;
    }
    const std::uint64_t start = k - 1;
    const ScanWalk walk = walk_jpeg(cursor, k + 1);
    const std::uint64_t walked = walk.end > start ? walk.end - start : 0;
    if (walked >= budget) break;
    budget -= walked;
    if (walk.complete && walk.components == 3) {
      if (!best || walk.end - start > best->second - best->first) best = std::pair{start, walk.end};
      k = walk.end;
    } else {
      ++k;
    }
  }
  if (!best) return std::nullopt;
  Copy out(file.begin() + best->first, file.begin() + best->second);
  out[0] = 0xFF;
  return out;
}

}  // namespace osprane::raw::preview
