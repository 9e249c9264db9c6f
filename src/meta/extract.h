// The whole metadata record of one image file, from every block its
// container holds: camera facts from EXIF first, what a person edits from
// XMP first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "meta/metadata.h"

namespace osprane::meta {

// Never fails: unreadable or missing blocks leave their fields absent.
Metadata extract(std::span<const std::uint8_t> file);

// The same for the file at the path, reading only the parts of it that the
// container walk touches (the file is memory-mapped, not read whole). Fails
// only when the file cannot be read: it cannot be opened, is no regular
// file, or shrank while it was being read (std::errc::io_error).
std::expected<Metadata, std::error_code> extract_file(const std::filesystem::path& path);

// The record an IPTC-IIM block gives (title, keywords, capture time,
// creator, copyright, caption).
Metadata iptc_record(std::span<const std::uint8_t> block);

}  // namespace osprane::meta
