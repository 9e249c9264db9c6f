// The DNG and CFA TIFF reader: a file's raw directory turned into a RawImage
// with its samples de-interleaved and linearised, its black and white
// levels, active area, default crop, colour-filter pattern, camera colour
// and profile data and its opcode lists.
#pragma once

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/format.h"
#include "raw/raw_image.h"

namespace osprane::raw::dng {

// The Software value that marks files whose CFAPattern already describes
// the stored image rather than the active area. Files this program writes
// carry a longer name and are shifted like every other DNG.
inline constexpr std::string_view kUnshiftedSoftware = "Osprane";

// The file as a raw image of `format` (Dng or CfaTiff; only a CFA TIFF may
// lack CFAPattern). Header only, everything but the samples is read and the
// sample list is empty (of the float kind for float files).
RawResult<RawImage> decode_as(io::Bytes bytes, bool header_only, RawFormat format);

}  // namespace osprane::raw::dng
