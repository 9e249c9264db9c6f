// The lens-distortion model recent Nikon mirrorless bodies store in the raw
// directory (a small TIFF stream behind a "Nikon" header), turned into one
// DNG WarpRectilinear opcode with the radius normalised at the farthest
// corner of the active area. Anything missing or implausible gives no
// opcode, never an error.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "io/bytes.h"
#include "raw/opcode.h"
#include "raw/rect.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::nef_lens {

// The signed 32-bit numerator over signed 32-bit denominator at `offset`;
// nothing when the eight bytes do not fit, the denominator is not positive
// or the quotient is not finite.
std::optional<double> rational(io::Bytes block, std::size_t offset, io::ByteOrder order);

// The optical centre's offset (dx, dy) from the crop centre in pixels, from
// the centre record ("0100", then two rationals).
std::optional<std::pair<double, double>> centre_offset(io::Bytes record, io::ByteOrder order);

// The WarpRectilinear for the bodies whose model is known to store the
// model; `crop` is relative to the active area, of which only the size is
// used.
std::optional<opcodes::Opcode> distortion(std::string_view model, const tiff::Ifd& raw_ifd, const Rect& active,
                                          const Rect& crop);

}  // namespace osprane::raw::vendor::nef_lens
