// Kodak DCS raw files: a 12-bit 2x2 mosaic stored as one lossless JPEG
// strip of two-component frames, with a 4096-entry response curve. The
// black level is not recorded; it is measured from the picture.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "io/bytes.h"
#include "raw/black_level.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::kodak {

// Kodak images hold at most this many samples.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

// The directory holding the Kodak raw image: for a Make starting with
// "KODAK", the first directory with CFA photometric, compression 7, one
// readable chunk whose lossless JPEG frame is 12-bit with two components
// covering the image, and a 4096-entry GrayResponseCurve.
const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, io::Bytes bytes);

// The Kodak private directory IFD0's tag 33424 points to, or nothing.
std::optional<tiff::Ifd> kodak_ifd(io::Bytes bytes, tiff::ByteOrder order, const tiff::Ifd& ifd0);

// A 2x2 black pattern, each cell the 0.01 % quantile of its samples (each
// counted at most at 4095); uniform 0 when some cell has no sample.
BlackLevel measured_black(std::span<const std::uint16_t> samples, std::size_t width);

// The whole file: a RawImage of format KodakDcs, or the reason it is not
// read. Header only, the strip is not decoded and the black level is 0.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::kodak
