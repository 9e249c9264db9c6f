// Raw decode dispatch: the bytes of a raw file handed to the decoder of its
// format, one row per format in one table; recognised formats that are not
// read are refused with the reason.
#pragma once

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/info.h"
#include "raw/raw_image.h"

namespace osprane::raw {

// The decoded file. Header only, decoders read what a RawInfo needs and
// skip the samples where their format allows.
RawResult<RawImage> decode_with(io::Bytes bytes, bool header_only);

RawResult<RawImage> decode(io::Bytes bytes);

// The header summary, without reading samples.
RawResult<RawInfo> probe_info(io::Bytes bytes);

// The image with highlights clipped below its stated white lifted to white.
RawImage lift_clipped(RawImage image);

// Why a TIFF holding raw data in a form that is not read is refused: the
// Unsupported error naming the most precise reason found.
RawError other_tiff_refusal(io::Bytes bytes);

}  // namespace osprane::raw
