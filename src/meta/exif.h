// EXIF blocks: reading the tags of a TIFF-structured block into the photo
// metadata record, and writing a record as the EXIF block of an export.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meta/metadata.h"
#include "tiff/tiff.h"

namespace osprane::meta::exif {

using io::Bytes;

// The record of an EXIF block (a leading "Exif\0" identifier is skipped);
// the empty record when the block does not parse.
Metadata read_exif(Bytes block);
// The same, reporting a failed parse of the TIFF stream.
std::expected<Metadata, tiff::TiffError> try_read_exif(Bytes block);
// Whether the block's capture time is only IFD0's modification date (no
// original or digitized time): a creation date from IPTC or XMP is then
// the better capture time.
bool capture_is_modify_date(Bytes block);

// The tags of a parsed stream mapped onto a record (with the stream's own
// IPTC and XMP blocks merged in); never fails.
Metadata from_tiff(const tiff::Tiff& stream);

// A directory's text entry, trimmed; absent when empty or only NULs and
// blanks.
std::optional<std::string> text(const tiff::Ifd* dir, std::uint16_t tag);

// The lens name a Panasonic maker note gives.
std::optional<std::string> panasonic_lens(Bytes stream_bytes, const tiff::Tiff& stream);
// That, or the one in the EXIF block of the JPEG preview in IFD0 tag 46.
std::optional<std::string> panasonic_maker_note_lens(Bytes stream_bytes, const tiff::Tiff& stream);

// A little-endian classic TIFF stream with IFD0, the EXIF directory and,
// with a position, the GPS directory; empty when the writer fails.
std::vector<std::uint8_t> write_exif(const Metadata& record);

// The "Exif\0?" identifier of a JPEG APP1 payload skipped when present.
Bytes strip_exif_header(Bytes block);

}  // namespace osprane::meta::exif
