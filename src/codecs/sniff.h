// Telling image formats apart by their first bytes, never by a file name;
// camera raws are told apart from ordinary TIFF and ISO base media files.
#pragma once

#include <optional>

#include "codecs/format.h"
#include "io/bytes.h"

namespace osprane::codecs::sniff {

using codecs::Format;

// The format of the bytes, or nothing. Reads the signature, at most the
// first 4096 bytes of an ISO base media brand list, and at most 16 TIFF
// directories.
std::optional<Format> sniff(io::Bytes bytes);

// The decision for an ISO base media file ("ftyp" at 4): its brands.
std::optional<Format> sniff_bmff(io::Bytes bytes);

// Whether a classic TIFF file is a camera raw (CR2, DNG, CFA or linear raw
// data, vendor compressions, Sony's Bayer directories).
bool tiff_is_raw(io::Bytes bytes);

}  // namespace osprane::codecs::sniff
