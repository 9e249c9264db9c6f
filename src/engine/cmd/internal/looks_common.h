// What the looks commands (curves, LUT profiles, preset files, point
// colour) share: the active photo's settings to edit, reading outside files
// without hanging on a FIFO or swallowing a device, and writing user-chosen
// files crash-safely.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "develop/settings.h"
#include "engine/error.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

// Files the curve import reads are small JSON texts.
inline constexpr std::uint64_t kCurveFileLimit = std::uint64_t{16} << 20;

// The active photo and a copy of its stored settings (the defaults when it
// has none); "no active photo" when none is in the catalog.
std::expected<std::pair<PhotoId, develop::settings::DevelopSettings>, EngineError> looks_active_settings(
    const Session& session);

// The whole of a regular file of at most `limit` bytes; otherwise the
// reason as text. Opened without blocking, so a FIFO or a device is
// refused rather than waited on.
// `too_large` words the refusal of a larger file (its size given).
std::expected<std::string, std::string> looks_read_capped(const std::filesystem::path& path, std::uint64_t limit,
                                                          std::string (*too_large)(std::uint64_t) = nullptr);

// The refusal of a target that is a library original; none otherwise.
std::optional<std::string> looks_check_target(const Session& session, const std::filesystem::path& path);

// Writes the bytes crash-safely, making missing parent folders; on failure
// "{path}: {system error}".
std::expected<void, std::string> looks_write_file(const std::filesystem::path& path, std::string_view bytes);

// A zip archive is read whole, up to this size.
inline constexpr std::uint64_t kLooksZipLimit = std::uint64_t{1} << 30;

// The entries of a zip archive as (name with "/" separators, bytes), in
// archive order, without folders, hidden entries and "__MACOSX"; the
// reader's message when the archive cannot be read.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> looks_zip_entries(
    std::string_view bytes);

// The group a folder name gives presets and profiles (its last component
// that is more than generic words); none when no component qualifies.
std::optional<std::string> looks_group_from_dir(std::string_view folder);

// Stored presets naming a foreign profile by name are resolved again
// against the imported profiles.
void looks_refresh_profile_refs(Session& session);

// The JSON pair [first, second].
json::Value looks_pair(std::string first, std::string second);

}  // namespace osprane::engine::cmd
