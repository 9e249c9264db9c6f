// Canon CR3 files: ISO base media boxes holding the metadata blocks, the
// XMP packet and one track per stream. Everything here borrows from the
// caller's bytes; a partially read file parses as far as its boxes go.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/bytes.h"

namespace osprane::meta::cr3 {

using io::Bytes;
using FourCC = std::array<char, 4>;

struct Range {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Cr3Codec {
  enum class Kind : std::uint8_t { Craw, Crx, Jpeg, Other };
  Kind kind = Kind::Other;
  Range cmp1;          // Crx: the CMP1 payload
  FourCC fourcc{};     // Other: the sample entry's name ("CTMD", "HEVC", "CRAW", ...)

  bool is_other(const char (&name)[5]) const {
    return kind == Kind::Other && std::equal(fourcc.begin(), fourcc.end(), name);
  }
};

// The CRX coding parameters of a CMP1 box.
struct Cr3Compression {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint32_t header_size = 0;
  std::uint16_t version = 0;
  std::uint8_t bits = 0;
  std::uint8_t planes = 0;
  std::uint8_t cfa_layout = 0;
  std::uint8_t encoding = 0;
  std::uint8_t image_levels = 0;
  std::uint8_t flags = 0;
  std::optional<std::uint8_t> median_bits;

  static std::optional<Cr3Compression> parse(Bytes payload);
  friend bool operator==(const Cr3Compression&, const Cr3Compression&) = default;
};

struct AreaRect {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t right = 0;
  std::uint16_t bottom = 0;
  friend bool operator==(const AreaRect&, const AreaRect&) = default;
};

// The sensor areas of an IAD1 box, as stored.
struct Cr3ImageArea {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  AreaRect crop_area;
  std::optional<AreaRect> active_area;

  static std::optional<Cr3ImageArea> parse(Bytes payload);
  friend bool operator==(const Cr3ImageArea&, const Cr3ImageArea&) = default;
};

struct Cr3Track {
  std::optional<Range> data;  // the first sample, inside the file
  Cr3Codec codec;
  std::optional<Range> iad1;
  std::uint16_t width = 0;   // Craw and Crx only
  std::uint16_t height = 0;

  std::optional<Cr3Compression> compression(Bytes file) const;
  std::optional<Cr3ImageArea> image_area(Bytes file) const;
};

// One TIFF block of the timed metadata.
struct Cr3TimedExif {
  Bytes bytes;
  std::uint32_t tag = 0;  // 34665 EXIF directory, 37500 maker note
  std::uint16_t record_type = 0;
};

struct Cr3 {
  std::vector<Cr3Track> tracks;
  std::array<std::optional<Bytes>, 4> cmt;  // CMT1 ... CMT4
  std::optional<Bytes> xmp;

  // The TIFF blocks of the CTMD tracks, in track and file order.
  std::vector<Cr3TimedExif> timed_exif(Bytes file) const;
};

struct Cr3Box {
  std::uint64_t start = 0;  // first payload byte
  std::uint64_t end = 0;    // end of the box
  FourCC kind{};
  std::optional<std::array<std::uint8_t, 16>> uuid;
};

inline constexpr std::uint32_t kBoxBudget = 4096;
inline constexpr std::uint32_t kTrackDepthLimit = 12;
inline constexpr std::uint32_t kTimedExifBudget = 4096;

// The boxes between start and end; `budget` is shared by one parse and
// counts down by one per box looked at.
std::vector<Cr3Box> boxes(Bytes file, std::uint64_t start, std::uint64_t end, std::uint32_t& budget);

// Nothing unless bytes 4 to 11 are "ftypcrx ".
std::optional<Cr3> parse_cr3(Bytes file);

// One classic TIFF stream of CMT1's directory with CMT2 as its EXIF and
// CMT4 as its GPS directory.
std::optional<std::vector<std::uint8_t>> merged_exif(const Cr3& cr3);

}  // namespace osprane::meta::cr3
