// The two facts the decoders need from an EXIF block, orientation and the
// Adobe RGB hint, read by a small bounded TIFF-structure reader of its own
// (the sniffer's raw test uses the same reader).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "io/bytes.h"

namespace osprane::codecs::exif {

// At most this many entries are read from one directory; a directory that
// declares more reads as none.
inline constexpr std::uint32_t MAX_DIRECTORY_ENTRIES = 4096;

struct Entry {
  std::uint64_t value_at = 0;  // position of the 4-byte value field
  std::uint32_t count = 0;
  std::uint16_t tag = 0;
  std::uint16_t kind = 0;  // the TIFF field type code
  friend bool operator==(const Entry&, const Entry&) = default;
};

// TIFF-structured bytes starting with the TIFF header; offsets count from
// the start. Every read stays inside the bytes.
struct Tiff {
  io::Bytes data;
  bool little_endian = true;

  // The entries of the directory at `offset` and the next-directory offset
  // (0 when it does not fit); nothing when the count does not fit, exceeds
  // MAX_DIRECTORY_ENTRIES or any entry leaves the data.
  std::optional<std::pair<std::vector<Entry>, std::uint32_t>> ifd(std::uint64_t offset) const;
  // An unsigned value at `position` of a BYTE or UNDEFINED (8 bits), SHORT
  // (16 bits), LONG or IFD (32 bits) field; nothing for other kinds or
  // when it does not fit.
  std::optional<std::uint32_t> uint(std::uint64_t position, std::uint16_t kind) const;
  // The value bytes of an entry (inline when 4 bytes or fewer), or nothing
  // when they leave the data or the kind is not 1..13.
  std::optional<io::Bytes> bytes(const Entry& entry) const;
};

// Bytes per element of TIFF field types 1..13; 0 for any other code.
std::uint32_t type_size(std::uint16_t kind);

struct Summary {
  std::optional<std::uint16_t> orientation;  // only 1..8
  bool adobe_rgb = false;  // ColorSpace uncalibrated with interoperability index "R03"
  friend bool operator==(const Summary&, const Summary&) = default;
};

// Never fails: unreadable input gives the empty summary. The bytes start
// with the TIFF header (a JPEG's "Exif\0\0" prefix already removed).
Summary summarize(io::Bytes bytes);

}  // namespace osprane::codecs::exif
