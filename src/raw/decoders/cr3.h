// Canon CR3 files: the raw picture is the first sample of the largest CRAW
// track, coded with the CRX codec and described by the track's CMP1 box;
// levels and white balance come from the colour-data record of the Canon
// maker notes (timed metadata or the CMT3 box), geometry from the track's
// image-area box or the maker notes' sensor record.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "io/bytes.h"
#include "meta/cr3.h"
#include "raw/black_level.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::cr3 {

// The largest picture read.
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 30;

// What the colour-data record gives, each part on its own.
struct CameraLevels {
  std::optional<std::array<float, 3>> white_balance;  // R/G, 1, B/G
  std::optional<std::array<float, 4>> black;          // red, green of red rows, green of blue rows, blue
  std::optional<float> white;
};

// The levels of a maker-note directory's colour-data record (tag 0x4001)
// for samples of `bits` bits.
CameraLevels camera_levels(const tiff::Ifd* maker, unsigned bits);

// The 2x2 black pattern seen from the active area's corner, from the four
// per-colour blacks and the CMP1 pattern code (0 RGGB, 1 GRBG, 2 GBRG,
// 3 BGGR).
BlackLevel black_at_active(const std::array<float, 4>& black, unsigned cfa_layout, Rect active);

// An inclusive rectangle of a width x height picture as a Rect, cut at the
// picture's right and bottom edges; nothing when it is empty or starts
// outside.
std::optional<Rect> inclusive_rect(const meta::cr3::AreaRect& r, std::size_t width, std::size_t height);

struct Geometry {
  Rect active;
  Rect crop;  // relative to the active area
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

// The active area and default crop from the image-area box, the sensor
// and aspect records of the maker notes, or the whole picture.
Geometry geometry(const std::optional<meta::cr3::Cr3ImageArea>& area, const tiff::Ifd* maker, std::size_t width,
                  std::size_t height);

// The whole file as a Bayer mosaic; header only, the coded picture's
// headers are checked but no samples are decoded.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::cr3
