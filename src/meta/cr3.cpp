#include "meta/cr3.h"

#include <cstring>
#include <string_view>

#include "io/bytes.h"
#include "io/signature.h"
#include "tiff/reader.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

namespace osprane::meta::cr3 {
namespace {

constexpr std::array<std::uint8_t, 16> kXmpUuid = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                                   0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
constexpr std::array<std::uint8_t, 16> kCanonUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                     0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

using io::load_be;
using io::load_le;

bool is(const FourCC& kind, std::string_view name) { return std::string_view(kind.data(), 4) == name; }

bool inside(Bytes file, const Range& r) { return r.offset <= file.size() && r.size <= file.size() - r.offset; }

Bytes slice(Bytes file, const Range& r) {
  return file.subspan(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.size));
}

Range payload(const Cr3Box& box) { return Range{box.start, box.end - box.start}; }

// What the sample tables of one track say.
struct TrackTables {
  std::optional<std::uint64_t> first_chunk;
  std::optional<std::uint64_t> first_size;
  std::optional<Cr3Codec> codec;
  std::optional<Range> iad1;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// The codec of a CRAW sample entry from its child boxes.
Cr3Codec craw_codec(Bytes file, const Cr3Box& entry, TrackTables& tables, std::uint32_t& budget) {
  const std::uint64_t n = entry.end - entry.start;
  Cr3Codec codec;
  if (n < 28) {
    codec.fourcc = {'C', 'R', 'A', 'W'};
    return codec;
  }
  const std::uint16_t width = load_be<std::uint16_t>(file, entry.start + 24);
  const std::uint16_t height = load_be<std::uint16_t>(file, entry.start + 26);
  std::optional<Range> cmp1;
  std::optional<FourCC> coded;  // JPEG or HEVC, the later wins
  for (const Cr3Box& child : boxes(file, entry.start + 82, entry.end, budget)) {
    if (is(child.kind, "CMP1")) {
      cmp1 = payload(child);
    } else if (is(child.kind, "CDI1")) {
      for (const Cr3Box& inner : boxes(file, child.start + 4, child.end, budget)) {
        if (is(inner.kind, "IAD1")) tables.iad1 = payload(inner);
      }
    } else if (is(child.kind, "HEVC") || is(child.kind, "JPEG")) {
      coded = child.kind;
    }
  }
  if (cmp1) {
    codec.kind = Cr3Codec::Kind::Crx;
    codec.cmp1 = *cmp1;
  } else if (!coded) {
    codec.kind = Cr3Codec::Kind::Craw;
  } else if (is(*coded, "JPEG")) {
    codec.kind = Cr3Codec::Kind::Jpeg;
  } else {
    codec.fourcc = {'H', 'E', 'V', 'C'};
  }
  if (codec.kind == Cr3Codec::Kind::Craw || codec.kind == Cr3Codec::Kind::Crx) {
    tables.width = width;
    tables.height = height;
  }
  return codec;
}

// Reads the children of `stbl`; false when a table is too short and the
// track must be dropped.
bool read_stbl(Bytes file, const Cr3Box& stbl, TrackTables& t, std::uint32_t& budget) {
  for (const Cr3Box& box : boxes(file, stbl.start, stbl.end, budget)) {
    const bool co64 = is(box.kind, "co64");
    const bool stco = is(box.kind, "stco");
    const bool stsz = is(box.kind, "stsz");
    const bool stsd = is(box.kind, "stsd");
    if (!co64 && !stco && !stsz && !stsd) continue;
    const std::uint64_t n = box.end - box.start;
    if (n < 8) return false;
    const std::uint32_t at4 = load_be<std::uint32_t>(file, box.start + 4);
    if (co64 || stco) {
      if (at4 == 0) continue;
      if (co64) {
        t.first_chunk =
            n < 16 ? std::nullopt : std::optional<std::uint64_t>(load_be<std::uint64_t>(file, box.start + 8));
      } else {
        t.first_chunk =
            n < 12 ? std::nullopt : std::optional<std::uint64_t>(load_be<std::uint32_t>(file, box.start + 8));
      }
    } else if (stsz) {
      if (n < 12) return false;
      const std::uint32_t count = load_be<std::uint32_t>(file, box.start + 8);
      if (at4 != 0) {
        t.first_size = count != 0 ? std::optional<std::uint64_t>(at4) : std::nullopt;
      } else {
        t.first_size = count == 0 || n < 16
                           ? std::nullopt
                           : std::optional<std::uint64_t>(load_be<std::uint32_t>(file, box.start + 12));
      }
    } else {
      if (at4 == 0) continue;
      const auto entries = boxes(file, box.start + 8, box.end, budget);
      if (entries.empty()) {
        t.codec.reset();
        continue;
      }
      const Cr3Box& first = entries.front();
      if (is(first.kind, "CRAW")) {
        t.codec = craw_codec(file, first, t, budget);
      } else {
        Cr3Codec other;
        other.fourcc = first.kind;
        t.codec = other;
      }
    }
  }
  return true;
}

std::optional<Cr3Track> read_track(Bytes file, const Cr3Box& trak, std::uint32_t& budget) {
  struct Item {
    std::uint64_t start, end;
    std::uint32_t depth;
  };
  std::vector<Item> stack = {{trak.start, trak.end, 0}};
  std::optional<Cr3Box> stbl;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.depth > kTrackDepthLimit) continue;
    for (const Cr3Box& child : boxes(file, item.start, item.end, budget)) {
      if (is(child.kind, "mdia") || is(child.kind, "minf")) {
        stack.push_back({child.start, child.end, item.depth + 1});
      } else if (is(child.kind, "stbl")) {
        stbl = child;
      }
    }
  }
  if (!stbl) return std::nullopt;
  TrackTables tables;
  if (!read_stbl(file, *stbl, tables, budget)) return std::nullopt;
  if (!tables.codec) return std::nullopt;
  Cr3Track track;
  track.codec = *tables.codec;
  track.iad1 = tables.iad1;
  track.width = tables.width;
  track.height = tables.height;
  if (tables.first_chunk && tables.first_size) {
    const Range r{*tables.first_chunk, *tables.first_size};
    if (inside(file, r)) track.data = r;
  }
  return track;
}

tiff::IfdBuilder copy_directory(const tiff::Ifd& ifd) {
  // Offsets into the CMT blocks and pointers to directories not copied.
  namespace tag = tiff::tag;
  static constexpr std::uint16_t kDropped[] = {
      tag::StripOffsets, tag::StripByteCounts, tag::SubIfds,    tag::JpegInterchangeFormat,
      tag::JpegInterchangeFormatLength,        tag::ExifIfd,    tag::GpsIfd,
      tag::MakerNote,    tag::InteropIfd,
  };
  tiff::IfdBuilder b;
  for (const tiff::Entry& e : ifd.entries) {
    if (std::find(std::begin(kDropped), std::end(kDropped), e.tag) != std::end(kDropped)) continue;
    b.set(e.tag, e.value);
  }
  return b;
}

}  // namespace

std::vector<Cr3Box> boxes(Bytes file, std::uint64_t start, std::uint64_t end, std::uint32_t& budget) {
  std::vector<Cr3Box> out;
  const std::uint64_t length = file.size();
  const std::uint64_t e = std::min<std::uint64_t>(end, length);
  std::uint64_t p = start;
  while (p <= e && e - p >= 8 && budget > 0) {
    --budget;
    const std::uint32_t size_field = load_be<std::uint32_t>(file, p);
    Cr3Box box;
    std::memcpy(box.kind.data(), file.data() + p + 4, 4);
    std::uint64_t size, header;
    if (size_field == 0) {
      size = e - p;
      header = 8;
    } else if (size_field == 1) {
      if (length - p < 16) break;
      size = load_be<std::uint64_t>(file, p + 8);
      header = 16;
    } else {
      size = size_field;
      header = 8;
    }
    if (size > e - p || size < header) break;
    const std::uint64_t box_end = p + size;
    if (is(box.kind, "uuid")) {
      if (length - p < header + 16 || size < header + 16) break;
      std::array<std::uint8_t, 16> id;
      std::memcpy(id.data(), file.data() + p + header, 16);
      box.uuid = id;
      header += 16;
    }
    box.start = p + header;
    box.end = box_end;
    out.push_back(box);
    p = box_end;
  }
  return out;
}

std::optional<Cr3> parse_cr3(Bytes file) {
  if (!io::has_signature(file, io::Signature::Cr3)) return std::nullopt;
  std::uint32_t budget = kBoxBudget;
  Cr3 cr3;
  for (const Cr3Box& top : boxes(file, 0, file.size(), budget)) {
    if (is(top.kind, "uuid") && top.uuid == kXmpUuid) {
      cr3.xmp = slice(file, payload(top));
    } else if (is(top.kind, "moov")) {
      for (const Cr3Box& child : boxes(file, top.start, top.end, budget)) {
        if (is(child.kind, "uuid") && child.uuid == kCanonUuid) {
          for (const Cr3Box& meta : boxes(file, child.start, child.end, budget)) {
            if (meta.kind[0] == 'C' && meta.kind[1] == 'M' && meta.kind[2] == 'T' && meta.kind[3] >= '1' &&
                meta.kind[3] <= '4') {
              cr3.cmt[static_cast<std::size_t>(meta.kind[3] - '1')] = slice(file, payload(meta));
            }
          }
        } else if (is(child.kind, "trak")) {
          if (auto track = read_track(file, child, budget)) cr3.tracks.push_back(*track);
        }
      }
    }
  }
  return cr3;
}

std::optional<Cr3Compression> Cr3Track::compression(Bytes file) const {
  if (codec.kind != Cr3Codec::Kind::Crx || !inside(file, codec.cmp1)) return std::nullopt;
  return Cr3Compression::parse(slice(file, codec.cmp1));
}

std::optional<Cr3ImageArea> Cr3Track::image_area(Bytes file) const {
  if (codec.kind != Cr3Codec::Kind::Craw && codec.kind != Cr3Codec::Kind::Crx) return std::nullopt;
  if (!iad1 || !inside(file, *iad1)) return std::nullopt;
  return Cr3ImageArea::parse(slice(file, *iad1));
}

std::optional<Cr3Compression> Cr3Compression::parse(Bytes p) {
  const std::size_t n = p.size();
  if (n < 4) return std::nullopt;
  const std::uint32_t header = load_be<std::uint16_t>(p, 2);
  if (header < 48 || header + 4 > n) return std::nullopt;
  Cr3Compression c;
  c.version = load_be<std::uint16_t>(p, 4);
  c.width = load_be<std::uint32_t>(p, 8);
  c.height = load_be<std::uint32_t>(p, 12);
  c.tile_width = load_be<std::uint32_t>(p, 16);
  c.tile_height = load_be<std::uint32_t>(p, 20);
  c.bits = p[24];
  c.planes = p[25] >> 4;
  c.cfa_layout = p[25] & 0x0F;
  c.encoding = p[26] >> 4;
  c.image_levels = p[26] & 0x0F;
  c.flags = p[27];
  c.header_size = load_be<std::uint32_t>(p, 28);
  if (c.width == 0 || c.height == 0) return std::nullopt;
  if (c.tile_width == 0 || c.tile_width > c.width || c.tile_height == 0 || c.tile_height > c.height) {
    return std::nullopt;
  }
  if (c.bits < 1 || c.bits > 16) return std::nullopt;
  if (c.planes < 1 || c.planes > 4 || (c.planes != 1 && c.cfa_layout >= 4)) return std::nullopt;
  if (c.header_size == 0) return std::nullopt;
  if ((p[32] & 0x80) == 0) return c;
  if (n < 56) return std::nullopt;
  const std::uint64_t extended = load_be<std::uint32_t>(p, 52);
  if (extended < 32 || extended + 52 > n) return std::nullopt;
  if ((p[56] & 0x40) == 0) return c;
  if (extended < 33) return std::nullopt;
  const std::uint8_t median = p[84];
  if (median < 1 || median > 16) return std::nullopt;
  c.median_bits = median;
  return c;
}

std::optional<Cr3ImageArea> Cr3ImageArea::parse(Bytes p) {
  if (p.size() < 8) return std::nullopt;
  Cr3ImageArea a;
  a.width = load_be<std::uint16_t>(p, 4);
  a.height = load_be<std::uint16_t>(p, 6);
  if (a.width == 0 || a.height == 0 || p.size() < 32) return std::nullopt;
  auto rect_at = [&](std::uint64_t at) {
    return AreaRect{load_be<std::uint16_t>(p, at), load_be<std::uint16_t>(p, at + 2), load_be<std::uint16_t>(p, at + 4),
                    load_be<std::uint16_t>(p, at + 6)};
  };
  a.crop_area = rect_at(16);
  if (load_be<std::uint16_t>(p, 10) == 2) {
    if (p.size() < 48) return std::nullopt;
    a.active_area = rect_at(40);
  }
  return a;
}

std::vector<Cr3TimedExif> Cr3::timed_exif(Bytes file) const {
  std::vector<Cr3TimedExif> out;
  std::uint32_t budget = kTimedExifBudget;
  for (const Cr3Track& track : tracks) {
    if (!track.codec.is_other("CTMD") || !track.data || !inside(file, *track.data)) continue;
    const Bytes sample = slice(file, *track.data);
    std::uint64_t pos = 0;
    for (;;) {
      if (budget == 0) return out;
      --budget;
      if (sample.size() - pos < 12) break;
      const std::uint32_t size = load_le<std::uint32_t>(sample, pos);
      if (size < 12 || size > sample.size() - pos) break;
      const std::uint16_t type = load_le<std::uint16_t>(sample, pos + 4);
      const std::uint64_t end = pos + size;
      if (type >= 7 && type <= 9) {
        std::uint64_t q = pos + 12;
        for (;;) {
          if (budget == 0) return out;
          --budget;
          if (end - q < 8) break;
          const std::uint32_t sub_size = load_le<std::uint32_t>(sample, q);
          if (sub_size < 8 || sub_size > end - q) break;
          const std::uint32_t tag = load_le<std::uint32_t>(sample, q + 4);
          if (tag == tiff::tag::ExifIfd || tag == tiff::tag::MakerNote) {
            out.push_back(Cr3TimedExif{sample.subspan(static_cast<std::size_t>(q + 8), sub_size - 8), tag, type});
          }
          q += sub_size;
        }
      }
      pos = end;
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> merged_exif(const Cr3& cr3) {
  if (!cr3.cmt[0]) return std::nullopt;
  const auto ifd0 = tiff::Tiff::parse(*cr3.cmt[0]);
  if (!ifd0) return std::nullopt;
  tiff::IfdBuilder root = copy_directory(ifd0->ifds.front());
  if (cr3.cmt[1]) {
    if (const auto exif = tiff::Tiff::parse(*cr3.cmt[1])) {
      root.set_child(tiff::tag::ExifIfd, copy_directory(exif->ifds.front()));
    }
  }
  if (cr3.cmt[3]) {
    if (const auto gps = tiff::Tiff::parse(*cr3.cmt[3])) {
      root.set_child(tiff::tag::GpsIfd, copy_directory(gps->ifds.front()));
    }
  }
  auto bytes = tiff::TiffWriter{ifd0->byte_order, false}.write({root});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace osprane::meta::cr3
