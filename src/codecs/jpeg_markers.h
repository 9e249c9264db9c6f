// The program's own walk over a JPEG's marker segments up to the first scan:
// the frame header and the metadata segments (EXIF, XMP, ICC, MPF, the ISO
// gain-map segment, Adobe's colour transform). The JPEG decoder and the
// gain-map writer use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/bytes.h"

namespace osprane::codecs::jpeg {

struct Markers {
  // The first "Exif\0\0" APP1 payload without those six bytes.
  std::optional<std::vector<std::uint8_t>> exif;
  // The first XMP APP1 packet, as UTF-8 (invalid sequences replaced),
  // trailing NULs removed.
  std::optional<std::string> xmp;
  // All APP2 ICC_PROFILE chunks in sequence order.
  std::optional<std::vector<std::uint8_t>> icc;
  // The first ISO 21496-1 APP2 payload without its identifier.
  std::optional<std::vector<std::uint8_t>> iso_gain_map;
  // File offset of the MP endian marker (first byte after "MPF\0").
  std::size_t mpf_offset = 0;
  // The first MPF APP2 payload without "MPF\0".
  std::optional<std::vector<std::uint8_t>> mpf;
  // File offset of the TIFF header of `exif`.
  std::size_t exif_offset = 0;
  std::uint32_t width = 0;   // of the frame header; 0 when none was seen
  std::uint32_t height = 0;
  // The colour-transform byte of the last Adobe APP14 segment.
  std::optional<std::uint8_t> adobe_transform;
  std::uint8_t components = 0;  // of the frame header; 0 when none was seen
  std::uint8_t precision = 0;
  std::uint8_t frame_marker = 0;     // 0xC0..0xCF
  std::uint8_t scan_components = 0;  // of the first scan header; 0 when none was reached

  friend bool operator==(const Markers&, const Markers&) = default;
};

// Nothing when the bytes do not start with SOI or a segment length is below 2.
std::optional<Markers> parse_markers(io::Bytes bytes);

}  // namespace osprane::codecs::jpeg
