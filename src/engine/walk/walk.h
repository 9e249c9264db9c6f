// The bounded, sorted folder walk behind every import that takes folders:
// depth first, each folder's entries in path order, hidden entries left
// out, folders reached through symbolic links entered once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace osprane::engine::walk {

// The limits every import caller passes.
inline constexpr std::size_t kImportDepth = 32;
inline constexpr std::uint64_t kImportEntries = 1'000'000;

enum class EntryKind : std::uint8_t { File, Folder, Other };

struct Entry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

struct Walked {
  std::vector<std::filesystem::path> files;
  std::uint64_t examined = 0;
  bool truncated = false;
};

// Called once per folder read: its path, every entry (hidden ones too) and
// whether its listing was cut short by the entry limit.
using Observer = std::function<void(const std::filesystem::path&, const std::vector<Entry>&, bool)>;
using Filter = std::function<bool(const std::filesystem::path&)>;

// Folders at `max_depth` or deeper below the root are not read; at most
// `max_entries` folder entries are examined in the whole walk. The
// excluded folder's subtree is not entered.
Walked walk(const std::filesystem::path& root, const std::optional<std::filesystem::path>& excluded,
            std::size_t max_depth, std::uint64_t max_entries, const Observer* observer, const Filter& filter);

// The path's extension without its dot, ASCII letters lowered ("" when
// there is none).
std::string lower_extension(const std::filesystem::path& path);

}  // namespace osprane::engine::walk
