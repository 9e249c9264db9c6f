// Finding the metadata blocks (EXIF, XMP, IPTC) inside image containers:
// RAF, CR3, JPEG, PNG, WebP and TIFF. The blocks are handed back as copies,
// uninterpreted; damaged containers give what was found before the damage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/bytes.h"

namespace osprane::meta::container {

using io::Bytes;

struct Embedded {
  std::optional<std::vector<std::uint8_t>> exif;  // normally a TIFF stream
  std::optional<std::string> xmp;                 // UTF-8, invalid sequences replaced
  std::optional<std::vector<std::uint8_t>> iptc;  // IPTC-IIM datasets

  friend bool operator==(const Embedded&, const Embedded&) = default;
};

// The blocks of a whole file of any recognised container; never fails.
Embedded embedded(Bytes file);

// The walks of single container kinds.
Embedded jpeg_segments(Bytes jpeg);
Embedded png_chunks(Bytes png);
Embedded webp_chunks(Bytes webp);

}  // namespace osprane::meta::container
