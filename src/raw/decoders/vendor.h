// Helpers every vendor decoder shares: a thinned sample of an active area's
// rows, the Bayer pattern of the EXIF CFAPattern tag, the white level read
// off the samples themselves, and a black level measured over optically
// black sensor columns. Each is a pure function that never fails: an
// unusable input gives the documented fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/orientation.h"
#include "raw/black_level.h"
#include "raw/cfa.h"
#include "raw/rect.h"
#include "io/bytes.h"
#include "tiff/image.h"
#include "tiff/makernote.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor {

// Samples of the white-level estimate: at most this many are counted.
inline constexpr std::size_t kWhiteSampleBudget = 2'000'000;

// Rows of `area` (whole rows only, clipped to the samples) at an odd step
// of (height >> 9) | 1, top row first, concatenated: a bounded sample of
// about 512 rows for the white-level estimate.
std::vector<std::uint16_t> active_rows(std::span<const std::uint16_t> samples, std::size_t stride, Rect area);

// The 2x2 pattern of the EXIF CFAPattern (0xA302) tag: 8 bytes, a 2x2
// repeat in either byte order and one of the four Bayer arrangements.
// Nothing otherwise.
std::optional<Cfa> cfa_from_exif(const tiff::Tiff& tiff);

// The white level of samples of `bits` nominal bits: just below a pile of
// samples at the top of the used range (where the sensor clips), else
// 2^bits - 1. Counts at most about kWhiteSampleBudget samples.
float white_from_data(std::span<const std::uint16_t> samples, std::uint32_t bits);

// A half-open range [first, end).
struct IndexRange {
  std::size_t first = 0;
  std::size_t end = 0;
};

// The mean of each 2x2 cell over columns [columns.first, columns.end) and
// rows [rows.first, rows.end) of the samples (row-major, `width` per row),
// cells counted from `origin` (column, row). Ranges are clipped to the
// whole rows held; an empty range or a cell without samples gives black 0.
BlackLevel black_from_columns(std::span<const std::uint16_t> samples, std::size_t width, IndexRange columns, IndexRange rows,
                              std::pair<std::size_t, std::size_t> origin);

// What most vendor decoders also share.

// The maker note of the file's EXIF directory read by the maker-note
// reader (which recognises the vendors' headers), or nothing.
std::optional<tiff::makernote::MakerNote> exif_maker_note(io::Bytes bytes, const tiff::Tiff& tiff);

// The orientation of a directory's Orientation tag: 1 to 8 the eight EXIF
// orientations, anything else (or no tag) normal.
geom::Orientation orientation_of(const tiff::Ifd& ifd);

// The 2x2 pattern of a directory's CFARepeatPatternDim (exactly 2, 2) and
// CFAPattern (exactly four bytes, each 0 to 2); nothing otherwise.
std::optional<Cfa> cfa_from_tags(const tiff::Ifd& ifd);

// A 2x2 black pattern giving each cell the black of its colour (red,
// green, blue) in the pattern seen from `origin` (column, row), the active
// area's corner. The pattern must be 2x2.
BlackLevel black_by_color(const Cfa& cfa, std::pair<std::size_t, std::size_t> origin, float red, float green,
                          float blue);

// The bytes of all chunks together, saturating at the largest number.
std::uint64_t chunks_length(std::span<const tiff::image::Chunk> chunks);

}  // namespace osprane::raw::vendor
