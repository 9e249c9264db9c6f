// The whole metadata record of one image file, from every block its
// container holds: camera facts from EXIF first, what a person edits from
// XMP first.
#pragma once

#include <cstdint>
#include <span>

#include "meta/metadata.h"

namespace osprane::meta {

// Never fails: unreadable or missing blocks leave their fields absent.
Metadata extract(std::span<const std::uint8_t> file);

// The record an IPTC-IIM block gives (title, keywords, capture time,
// creator, copyright, caption).
Metadata iptc_record(std::span<const std::uint8_t> block);

}  // namespace osprane::meta
