// Maker-note directories: the vendor header decides where the directory
// starts, its byte order and the base its offsets count from.
#pragma once

#include <cstdint>
#include <optional>

#include "tiff/tiff.h"

namespace osprane::tiff::makernote {

// The stored discriminants are part of the contract.
enum class MakerNoteKind : std::uint8_t {
  Plain = 0,
  NikonTiff = 1,
  NikonOld = 2,
  Sony = 3,
  Fujifilm = 4,
  Olympus = 5,
  OlympusOld = 6,
  Panasonic = 7,
  PentaxAoc = 8,
  Pentax = 9,
};

struct MakerNote {
  Ifd ifd;
  std::uint64_t base = 0;  // added to offsets inside the directory
  ByteOrder byte_order = ByteOrder::Little;
  MakerNoteKind kind = MakerNoteKind::Plain;
};

// Reads the maker note at [offset, offset + length) of `bytes`, the buffer
// against which its offsets resolve (the whole file, or the note alone).
// Nothing when the header is unusable, the directory does not read or it
// holds no entry.
std::optional<MakerNote> parse_makernote(Bytes bytes, std::uint64_t offset, std::uint64_t length, ByteOrder order);

}  // namespace osprane::tiff::makernote
