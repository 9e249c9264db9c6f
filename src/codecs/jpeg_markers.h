// The walk over a JPEG's marker segments up to the first scan: the frame
// header and the metadata segments (EXIF, XMP, ICC chunks, MPF, the ISO gain
// map, the Adobe colour transform).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "codecs/decoded.h"
#include "io/bytes.h"

namespace osprane::codecs::jpeg {

struct Markers {
  std::optional<Bytes> exif;          // first "Exif" APP1, from the TIFF header on
  std::optional<std::string> xmp;     // first XMP APP1 packet, as text
  std::optional<Bytes> icc;           // all ICC_PROFILE APP2 chunks in sequence order
  std::optional<Bytes> iso_gain_map;  // first ISO 21496-1 APP2 payload after its identifier
  std::size_t mpf_offset = 0;         // file offset of the MP endian marker
  std::optional<Bytes> mpf;           // first MPF APP2 payload after "MPF" 00
  std::size_t exif_offset = 0;        // file offset of the TIFF header of `exif`
  std::uint32_t width = 0;            // of the frame header; 0 when none was seen
  std::uint32_t height = 0;
  std::optional<std::uint8_t> adobe_transform;  // of the last Adobe APP14
  std::uint8_t components = 0;
  std::uint8_t precision = 0;
  std::uint8_t frame_marker = 0;     // 0xC0 to 0xCF
  std::uint8_t scan_components = 0;  // of the first scan header
};

// The walk; nothing when the data does not start with SOI or a segment
// length is below 2.
std::optional<Markers> parse_markers(io::Bytes bytes);

}  // namespace osprane::codecs::jpeg
