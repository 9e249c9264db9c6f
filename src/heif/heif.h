// Reading HEIF stills whose pictures are HEVC-coded: the primary item (a
// picture or a grid of tiles), its alpha, a thumbnail, the colour signal,
// ICC profile, EXIF and XMP, with the container's crop, rotation and mirror
// applied. Samples come out as interleaved 16-bit RGB(A).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sample_vector.h"
#include "heif/container.h"
#include "heif/error.h"
#include "io/bytes.h"

namespace osprane::heif {

struct Limits {
  std::uint64_t max_pixels = 1ull << 30;  // of the item, its transformed size and every tile
  bool oriented = true;                   // apply clean aperture, rotation and mirror
};

struct Probe {
  std::uint32_t width = 0, height = 0;              // after clean aperture and rotation
  std::uint32_t coded_width = 0, coded_height = 0;  // before them
  std::uint8_t bit_depth = 8;
  bool has_alpha = false;
};

struct Decoded {
  base::SampleVector<std::uint16_t> pixels;  // R, G, B (, A), 0..65535, row after row
  std::optional<std::vector<std::uint8_t>> icc;
  std::optional<std::vector<std::uint8_t>> exif;  // from its TIFF header on
  std::optional<std::string> xmp;
  Cicp cicp;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
  std::uint8_t bit_depth = 8;
};

// The primary image's sizes without decoding; every tile's data is read.
Result<Probe> probe(io::Bytes file);
Result<Decoded> decode(io::Bytes file, const Limits& limits);
// The smallest thumbnail of the primary image whose longer side is at least
// `min_side`; nothing when there is none.
Result<std::optional<Decoded>> decode_thumbnail(io::Bytes file, std::uint32_t min_side, const Limits& limits);

}  // namespace osprane::heif
