// Raw format probing: which raw format a file is, from its magic bytes and,
// for TIFF-based files, its tags. Reads no sample data; never fails.
#pragma once

#include <cstdint>
#include <optional>

#include "io/bytes.h"
#include "raw/format.h"
#include "tiff/reader.h"
#include "tiff/tiff.h"

namespace osprane::raw {

// The TIFF reader's limits while probing (and in the decoders' refusals of
// TIFF files that hold raw data in a form that is not read).
inline tiff::TiffLimits probe_limits() { return tiff::TiffLimits::raw(); }

// The format of the bytes, or nothing when they are not raw.
std::optional<RawFormat> probe(io::Bytes bytes);

// Some directory marks raw data: CFA photometric, a raw compression, or the
// Sony and CFA pattern tags.
bool has_raw_ifd(const tiff::Tiff& tiff);

// A TIFF whose first image stands for a much larger one kept elsewhere.
struct ThumbnailShell {
  std::uint32_t width = 0;        // IFD0's image
  std::uint32_t height = 0;
  std::uint32_t full_width = 0;   // the image it stands for
  std::uint32_t full_height = 0;
  friend bool operator==(const ThumbnailShell&, const ThumbnailShell&) = default;
};
std::optional<ThumbnailShell> thumbnail_shell(const tiff::Tiff& tiff, std::uint64_t file_length);

// IFD0 holds no image size but a JPEG preview or sub-directories.
bool is_preview_container(const tiff::Ifd& ifd0);
// IFD0 holds a Leaf mosaic (tag 34310, one sample per pixel).
bool is_leaf_mosaic(const tiff::Ifd& ifd0);
// The EXIF maker note starts with a Pentax header ("AOC\0" or "PENTAX \0").
bool has_pentax_maker_note(const tiff::Tiff& tiff, io::Bytes bytes);

}  // namespace osprane::raw
