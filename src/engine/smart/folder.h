// The smart-previews folder: how a photo's file is named (32 hexadecimal
// digits of a 128-bit hash of the photo, ".qvsp") and sharded into
// two-digit subfolders, listing and counting a folder's files in the
// sharded and the older flat layout, moving them to another folder, the
// folder's write check and the "look-version" marker. Stateless; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model/photo.h"

namespace osprane::engine::smart {

inline constexpr std::string_view EXTENSION = ".qvsp";
inline constexpr std::string_view LOOK_MARKER = "look-version";
inline constexpr std::string_view DEFAULT_FOLDER = "Smart Previews";
// The longest part of the marker file that is read.
inline constexpr std::size_t LOOK_MARKER_BYTES = 64;

// The photo's smart-preview file name: 32 lower-case hexadecimal digits and
// ".qvsp". Stable across renames while the content hash is known.
std::string file_name(const catalog::model::Photo& photo);
// folder / first two digits / file name.
std::filesystem::path sharded_file_path(const std::filesystem::path& folder, const catalog::model::Photo& photo);
// The sharded path when a file is there, else the flat path when a file is
// there, else the sharded path (where a new file goes).
std::filesystem::path existing_file_path(const std::filesystem::path& folder, const std::filesystem::path& sharded);

// Every smart-preview file of the folder in both layouts, in listing
// order; symbolic links are passed over; an unreadable folder gives none.
std::vector<std::filesystem::path> files(const std::filesystem::path& folder);

struct Stats {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};
// The number of paths and the size of those whose size can be read.
Stats stats(std::span<const std::filesystem::path> paths);

// What happens to the old folder's previews when the folder changes.
enum class Existing : std::uint8_t { Move, Leave, Discard };
std::optional<Existing> parse_existing(std::string_view text);
inline constexpr std::string_view EXISTING_REFUSED = "existing must be move, leave or discard";

struct Migration {
  std::uint64_t handled = 0;
  std::vector<std::string> errors;  // "{path}: {system text}", listing order
};
Migration migrate(const std::filesystem::path& from, const std::filesystem::path& to, Existing existing);

// Nothing when the folder exists or could be made and takes a file;
// otherwise the reason for the user.
std::optional<std::string> check_writable(const std::filesystem::path& folder);

// Whether the marker records at least the current look and encoding.
bool look_checked(const std::filesystem::path& folder);
// Writes the marker crash-safely; "{path}: {system text}" on failure.
std::optional<std::string> mark_look_checked(const std::filesystem::path& folder);

}  // namespace osprane::engine::smart
