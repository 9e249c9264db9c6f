// Writing exported files: every file goes through the crash-safe temporary
// file beside its target and one rename, so a reader (or a crash) sees the
// previous file or the whole new one, never a part. A file placed under a
// name that was free when placement chose it is created with a rename that
// refuses to replace: whatever appeared there since is left alone.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace osprane::engine::exporting {

// Creates the missing folders of the path, then replaces the file at the
// path with the bytes. `sync` flushes the file before the rename and the
// folder after it. "{folder}: {error}" or "{path}: {error}" on failure.
std::expected<void, std::string> write_with(const std::string& path, std::span<const std::uint8_t> bytes, bool sync);

// write_with without flushing: exported images are atomic, not durable.
std::expected<void, std::string> write_file(const std::string& path, std::span<const std::uint8_t> bytes);

// As write_with, but only when nothing is at the path: true when written,
// false when something (a file, a folder, a dangling link) took the name
// first; the temporary file is then removed and nothing else is touched.
std::expected<bool, std::string> write_new(const std::string& path, std::span<const std::uint8_t> bytes, bool sync);

// True when the path's metadata can be read (links followed).
bool path_exists(const std::string& path);

}  // namespace osprane::engine::exporting
