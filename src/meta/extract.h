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
// container walk looks at, with bounded reads (sample data is never read).
// Fails only when the file cannot be read: it cannot be opened, is no
// regular file, is larger than 64 GiB, or shrank while it was being read
// (std::errc::io_error). Each calling thread keeps a buffer of the largest
// file's length, of which only the pages that held file bytes are resident.
std::expected<Metadata, std::error_code> extract_file(const std::filesystem::path& path);

// The record an IPTC-IIM block gives (title, keywords, capture time,
// creator, copyright, caption).
Metadata iptc_record(std::span<const std::uint8_t> block);

}  // namespace osprane::meta
