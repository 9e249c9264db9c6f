#include "raw/sparse.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "io/byte_cursor.h"
#include "io/signature.h"
#include "meta/cr3.h"
#include "raw/decoders/raf.h"
#include "raw/probe.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::sparse {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

constexpr std::string_view kOrfHeader = "an ORF header probe reads samples";
constexpr std::string_view kNotPartial = "not a raw layout read in part";
constexpr std::string_view kNotTiff = "not a TIFF";
constexpr std::string_view kTruncatedHeader = "truncated TIFF header";
constexpr std::string_view kProbeReadsSamples = "its header probe reads samples";
constexpr std::string_view kTiffStructure = "TIFF structure";
constexpr std::string_view kMetadataInSamples = "metadata inside sample data";
constexpr std::string_view kNotSupported = "not a supported raw";
constexpr std::string_view kCr3Structure = "CR3 structure";
constexpr std::string_view kRafHeader = "RAF header";
constexpr std::string_view kRafContainer = "RAF raw container";
constexpr std::string_view kRafIfd = "RAF raw IFD";
constexpr std::string_view kRafStrip = "RAF raw strip";


ReadPlan need_or(const Want& want, ReadPlan otherwise) {
  if (auto wanted = want.into_plan()) return Need{std::move(*wanted)};
  return otherwise;
}

bool is_sample_probe_format(std::optional<RawFormat> format) {
  return format == RawFormat::Nef || format == RawFormat::Nrw || format == RawFormat::Orf ||
         format == RawFormat::Pef || format == RawFormat::Erf || format == RawFormat::Mef;
}

// Skips sample data given as (offset, length) pairs.
void skip_samples(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs, std::uint64_t file_length,
                  Ranges& skipped) {
  std::uint64_t total = 0;
  for (const auto& [offset, length] : pairs) total = add(total, length);
  if (pairs.empty() || total < kSkipAtLeast) return;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [offset, length] = pairs[i];
    const std::uint64_t start = i == 0 ? add(offset, kKeptHead) : offset;
    skipped.insert(start, std::min(add(offset, length), file_length));
  }
}

ReadPlan cr3_plan(io::Bytes buffer, std::uint64_t file_length, const Ranges& present) {
  const io::ByteCursor file(buffer, io::ByteOrder::Big);
  Want boxes(present, file_length);
  std::uint64_t at = 0;
  for (std::uint32_t count = 0; count < kMaxBoxes && add(at, 8) <= file_length; ++count) {
    if (!boxes.want(at, add(at, 32)) || file_length - at < 4) break;
    const auto size32 = file.at<std::uint32_t>(at);
    if (!size32) break;
    std::uint64_t header = 8;
    std::uint64_t size = *size32;
    if (*size32 == 1) {
      const auto size64 = file.at<std::uint64_t>(at + 8);
      if (add(at, 16) > file_length || !size64) break;
      size = *size64;
      header = 16;
    } else if (*size32 == 0) {
      size = file_length - at;
    }
    if (size < header || add(at, size) > file_length) break;
    if (!file.matches(at + 4, "mdat")) boxes.want(at, at + size);
    at += size;
  }
  if (auto wanted = boxes.into_plan()) return Need{std::move(*wanted)};

  const auto cr3 = meta::cr3::parse_cr3(buffer.first(std::min<std::uint64_t>(buffer.size(), file_length)));
  if (!cr3) return Whole{kCr3Structure};
  Want tracks(present, file_length);
  const meta::cr3::Cr3Track* raw = nullptr;
  for (const auto& track : cr3->tracks) {
    using Kind = meta::cr3::Cr3Codec::Kind;
    if (track.data && (track.codec.kind == Kind::Jpeg || track.codec.is_other("CTMD"))) {
      tracks.want(track.data->offset, add(track.data->offset, track.data->size));
    }
    if (track.data && (track.codec.kind == Kind::Craw || track.codec.kind == Kind::Crx)) {
      const std::uint64_t area = std::uint64_t{track.width} * track.height;
      if (!raw || area > std::uint64_t{raw->width} * raw->height) raw = &track;
    }
  }
  if (raw) {
    if (const auto compression = raw->compression(buffer)) {
      // The CRX headers at the start of the track.
      tracks.want(raw->data->offset, add(raw->data->offset, compression->header_size));
    }
  }
  return need_or(tracks, Ready{});
}

ReadPlan raf_plan(io::Bytes buffer, std::uint64_t file_length, const Ranges& present) {
  const io::ByteCursor file(buffer, io::ByteOrder::Big);
  Want want(present, file_length);
  if (!want.want(0, 160)) return Need{*want.into_plan()};
  if (file_length < vendor::raf::kHeaderLength) return Whole{kRafHeader};
  const auto offset = file.at<std::uint32_t>(100);
  const auto length = file.at<std::uint32_t>(104);
  if (!offset || !length || *offset == 0 || *length == 0 || std::uint64_t{*offset} + *length > file_length) {
    return Whole{kRafContainer};
  }
  const auto metadata = walk_tiff(want, buffer, *offset, *length, tiff::fujifilm_raw_tag::RawIfd, true);
  if (!metadata) return Whole{metadata.error()};
  if (auto wanted = want.into_plan()) return Need{std::move(*wanted)};

  const auto container = file.bytes_at(*offset, *length);
  if (!container) return Whole{kRafIfd};
  const auto raw = vendor::raf::raw_ifd(*container);
  if (!raw) return Whole{kRafIfd};
  const auto strip_offset = raw->u64(tiff::fujifilm_raw_tag::StripOffset);
  const auto strip_length = raw->u64(tiff::fujifilm_raw_tag::StripByteCount);
  if (!strip_offset || !strip_length) return Whole{kRafStrip};
  Ranges skipped;
  if (*strip_length >= kSkipAtLeast) {
    const std::uint64_t start = add(*offset, *strip_offset);
    skipped.insert(add(start, kKeptHead), std::min(add(start, *strip_length), file_length));
  }
  return finish(file_length, present, skipped, *metadata, std::nullopt);
}

ReadPlan tiff_plan(io::Bytes buffer, std::uint64_t file_length, const Ranges& present) {
  Want want(present, file_length);
  const auto metadata = walk_tiff(want, buffer, 0, file_length, std::nullopt, false);
  if (!metadata) return Whole{metadata.error()};
  if (auto wanted = want.into_plan()) return Need{std::move(*wanted)};

  const io::Bytes file = buffer.first(std::min<std::uint64_t>(buffer.size(), file_length));
  if (is_sample_probe_format(probe(file))) return Whole{kProbeReadsSamples};
  const auto tiff = tiff::Tiff::parse(file);
  if (!tiff) return Whole{kTiffStructure};
  Ranges skipped;
  for (const tiff::Ifd* ifd : tiff->all_ifds()) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    if (const auto info = ifd->image()) {
      if (info->photometric != 32803 && info->photometric != 34892) continue;
      for (const auto& chunk : info->chunks(file_length)) pairs.emplace_back(chunk.offset, chunk.len);
    } else {
      const auto offsets = ifd->u64s(tiff::tag::StripOffsets);
      const auto counts = ifd->u64s(tiff::tag::StripByteCounts);
      if (!offsets || !counts || offsets->size() != counts->size()) continue;
      for (std::size_t i = 0; i < offsets->size(); ++i) pairs.emplace_back((*offsets)[i], (*counts)[i]);
    }
    skip_samples(pairs, file_length, skipped);
  }
  const io::ByteCursor cursor(file);
  if (skipped.empty() && file_length >= 4 && io::has_signature(cursor.data(), io::Signature::Rw2)) {
    if (const auto raw_offset = tiff->ifds.front().u64(tiff::panasonic_raw_tag::RawDataOffset)) {
      skipped.insert(add(*raw_offset, kKeptHead), file_length);
    }
  }
  return finish(file_length, present, skipped, *metadata, file);
}

struct EntryHead {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint64_t count;
  std::uint64_t field;  // position of the value field, relative to the TIFF
};

std::uint64_t element_size(std::uint16_t type) {
  constexpr std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < std::size(sizes) ? sizes[type] : 0;
}

}  // namespace

void Ranges::insert(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  std::vector<Interval> out;
  out.reserve(intervals_.size() + 1);
  bool placed = false;
  for (const Interval& iv : intervals_) {
    if (iv.second < start) {
      out.push_back(iv);
    } else if (iv.first > end) {
      if (!placed) {
        out.emplace_back(start, end);
        placed = true;
      }
      out.push_back(iv);
    } else {
      start = std::min(start, iv.first);
      end = std::max(end, iv.second);
    }
  }
  if (!placed) out.emplace_back(start, end);
  intervals_ = std::move(out);
}

std::uint64_t Ranges::total() const {
  std::uint64_t sum = 0;
  for (const auto& [s, e] : intervals_) sum = add(sum, e - s);
  return sum;
}

Ranges Ranges::minus(const Ranges& other) const {
  Ranges out;
  for (auto [s, e] : intervals_) {
    for (const auto& [os, oe] : other.intervals_) {
      if (oe <= s || os >= e) continue;
      if (os > s) out.insert(s, os);
      s = std::max(s, oe);
      if (s >= e) break;
    }
    if (s < e) out.insert(s, e);
  }
  return out;
}

bool Ranges::covers(std::uint64_t start, std::uint64_t end) const {
  if (start >= end) return true;
  const auto it = std::upper_bound(intervals_.begin(), intervals_.end(), start,
                                   [](std::uint64_t v, const Interval& iv) { return v < iv.first; });
  if (it == intervals_.begin()) return false;
  const Interval& iv = *(it - 1);
  return iv.first <= start && end <= iv.second;
}

bool Ranges::overlaps(const Ranges& other) const {
  std::size_t i = 0, j = 0;
  while (i < intervals_.size() && j < other.intervals_.size()) {
    const Interval& a = intervals_[i];
    const Interval& b = other.intervals_[j];
    if (a.first < b.second && b.first < a.second) return true;
    if (a.second <= b.second) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

bool Want::want(std::uint64_t start, std::uint64_t end) {
  end = std::min(end, length_);
  if (start >= end || present_.covers(start, end)) return true;
  Ranges asked;
  asked.insert(start, end);
  const Ranges missing = asked.minus(present_);
  for (const auto& [s, e] : missing.intervals()) wanted_.insert(s, e);
  return false;
}

std::optional<Ranges> Want::into_plan() const {
  if (wanted_.empty()) return std::nullopt;
  return wanted_;
}

std::expected<Ranges, std::string_view> walk_tiff(Want& want, io::Bytes buffer, std::uint64_t base,
                                                  std::uint64_t length, std::optional<std::uint16_t> extra_tag,
                                                  bool follow_extra) {
  Ranges metadata;
  auto want_rel = [&](std::uint64_t s, std::uint64_t e) { return want.want(add(base, s), add(base, e)); };
  if (!want_rel(0, std::min<std::uint64_t>(length, 16))) return metadata;
  // The TIFF's own bytes, as far as the buffer holds them.
  const io::Bytes tiff_bytes =
      base >= buffer.size() ? io::Bytes{} : buffer.subspan(base, std::min<std::uint64_t>(length, buffer.size() - base));
  const auto header = tiff::Tiff::sniff(tiff_bytes);
  if (!header) return std::unexpected(kNotTiff);
  const auto [order, bigtiff] = *header;
  if ((!bigtiff && length < 8) || (bigtiff && length < 16)) return std::unexpected(kTruncatedHeader);
  const io::ByteCursor tiff(tiff_bytes, order == tiff::ByteOrder::Big ? io::ByteOrder::Big : io::ByteOrder::Little);
  metadata.insert(base, add(base, bigtiff ? 16 : 8));
  const std::uint64_t offset_size = bigtiff ? 8 : 4;
  auto read_offset = [&](std::uint64_t at) -> std::uint64_t {
    return bigtiff ? tiff.at<std::uint64_t>(at).value_or(0) : tiff.at<std::uint32_t>(at).value_or(0);
  };

  std::vector<std::uint64_t> stack{read_offset(bigtiff ? 8 : 4)};
  std::unordered_set<std::uint64_t> visited;
  const std::uint64_t entry_size = bigtiff ? 20 : 12;
  while (!stack.empty()) {
    const std::uint64_t dir = stack.back();
    stack.pop_back();
    if (dir == 0 || dir >= length || visited.contains(dir) || visited.size() >= kMaxDirectories) continue;
    visited.insert(dir);
    const std::uint64_t count_size = bigtiff ? 8 : 2;
    if (!want_rel(dir, add(dir, count_size))) continue;
    const std::uint64_t declared =
        bigtiff ? tiff.at<std::uint64_t>(dir).value_or(0) : tiff.at<std::uint16_t>(dir).value_or(0);
    const std::uint64_t first = dir + count_size;
    const std::uint64_t fit = first < length ? (length - first) / entry_size : 0;
    const std::uint64_t entries = std::min({declared, fit, kMaxEntries});
    if (entries == 0) continue;
    const bool all_read = entries == declared;
    std::uint64_t table_end = first + entries * entry_size;
    if (all_read) table_end = std::min(add(table_end, offset_size), length);
    if (!want_rel(dir, table_end)) continue;
    metadata.insert(add(base, dir), add(base, table_end));

    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = first + i * entry_size;
      const EntryHead e{tiff.at<std::uint16_t>(at).value_or(0), tiff.at<std::uint16_t>(at + 2).value_or(0),
                        bigtiff ? tiff.at<std::uint64_t>(at + 4).value_or(0)
                                : std::uint64_t{tiff.at<std::uint32_t>(at + 4).value_or(0)},
                        at + (bigtiff ? 12 : 8)};
      const std::uint64_t size_each = element_size(e.type);
      if (size_each == 0) continue;
      std::uint64_t size;
      if (__builtin_mul_overflow(e.count, size_each, &size)) continue;
      std::uint64_t value_at = e.field;
      if (size > offset_size) {
        value_at = read_offset(e.field);
        if (add(value_at, size) > length) continue;
        metadata.insert(add(base, value_at), add(base, add(value_at, size)));
      }
      const bool pointer = e.tag == tiff::tag::SubIfds || e.tag == tiff::tag::ExifIfd || e.tag == tiff::tag::GpsIfd || e.tag == tiff::tag::InteropIfd ||
                           (follow_extra && extra_tag && e.tag == *extra_tag);
      const bool chunk_table = e.tag == tiff::tag::StripOffsets || e.tag == tiff::tag::StripByteCounts || e.tag == tiff::tag::TileOffsets ||
                               e.tag == tiff::tag::TileByteCounts;
      if (!pointer && !chunk_table) continue;
      if (!want_rel(value_at, add(value_at, size)) || !pointer) continue;
      const std::uint64_t n = e.tag == tiff::tag::SubIfds ? std::min<std::uint64_t>(e.count, kMaxSubIfdPointers)
                                                : std::min<std::uint64_t>(e.count, 1);
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t p = value_at + k * size_each;
        std::optional<std::uint64_t> target;
        switch (size_each) {
          case 2: if (const auto v = tiff.at<std::uint16_t>(p)) target = *v; break;
          case 4: if (const auto v = tiff.at<std::uint32_t>(p)) target = *v; break;
          case 8: if (const auto v = tiff.at<std::uint64_t>(p)) target = *v; break;
          default: break;
        }
        if (target) stack.push_back(*target);
      }
    }
    if (all_read && first + entries * entry_size + offset_size <= length) {
      stack.push_back(read_offset(first + entries * entry_size));
    }
  }
  return metadata;
}

ReadPlan finish(std::uint64_t file_length, const Ranges& present, const Ranges& skipped, const Ranges& metadata,
                std::optional<io::Bytes> tiff_buffer) {
  if (skipped.overlaps(metadata)) return Whole{kMetadataInSamples};
  Ranges all;
  all.insert(0, file_length);
  Ranges needed = all.minus(skipped).minus(present);
  if (!needed.empty()) return Need{std::move(needed)};
  if (!tiff_buffer) return Ready{};
  const auto format = probe(*tiff_buffer);
  if (is_sample_probe_format(format)) return Whole{kProbeReadsSamples};
  switch (format.value_or(RawFormat::OtherTiff)) {
    case RawFormat::Dng: case RawFormat::Cr2: case RawFormat::Cr3: case RawFormat::Arw: case RawFormat::Raf:
    case RawFormat::Rw2: case RawFormat::Srw: case RawFormat::CfaTiff: case RawFormat::KodakDcs:
      return Ready{};
    default:
      return Whole{kNotSupported};
  }
}

ReadPlan preview_plan(io::Bytes buffer, std::uint64_t file_length, const Ranges& present) {
  Want want(present, file_length);
  if (!want.want(0, 16)) return Need{*want.into_plan()};
  const io::ByteCursor file(buffer.first(std::min<std::uint64_t>(buffer.size(), file_length)));
  if (file_length >= 12 && io::has_signature(file.data(), io::Signature::Cr3)) return cr3_plan(buffer, file_length, present);
  if (file_length >= 15 && io::has_signature(file.data(), io::Signature::Raf)) return raf_plan(buffer, file_length, present);
  if (file_length >= 4 && io::has_signature(file.data(), io::Signature::Orf)) {
    return Whole{kOrfHeader};
  }
  if (!tiff::Tiff::sniff(file.data())) return Whole{kNotPartial};
  return tiff_plan(buffer, file_length, present);
}

}  // namespace osprane::raw::sparse
