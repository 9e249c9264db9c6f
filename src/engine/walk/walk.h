// The bounded, sorted folder walk behind every import that takes folders:
// depth first, each folder's entries in path order, hidden entries left
// out, folders reached through symbolic links entered once. Everything
// that walks a chosen tree (photo imports, folder synchronisation, LUT and
// preset folders) goes through `walk_folders`, so one set of rules decides
// what is entered, what counts and where a walk stops.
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

// What a folder entry is itself (a symbolic link is not followed for this).
enum class EntryType : std::uint8_t { Folder, File, Link, Special, Unknown };

// One entry of a folder as the walk read it.
struct SeenEntry {
  std::string name;
  EntryType type = EntryType::Unknown;
  bool hidden = false;
  // A link (not hidden) whose target is a folder.
  bool leads_to_folder = false;
};

// How the reading of one folder ended.
struct FolderEnd {
  // Stopped by the entry limit.
  bool cut = false;
  // Stopped by a read error.
  bool failed = false;
  bool complete() const { return !cut && !failed; }
};

// Called once per folder read, with every entry read (hidden ones too).
using FolderObserver = std::function<void(const std::filesystem::path&, const std::vector<SeenEntry>&, FolderEnd)>;
// Called once per folder read: its path, every entry (hidden ones too) and
// whether its listing was cut short by the entry limit.
using Observer = std::function<void(const std::filesystem::path&, const std::vector<Entry>&, bool)>;
using Filter = std::function<bool(const std::filesystem::path&)>;

// The one walk. Folders at `max_depth` or deeper below the root are not
// read; at most `max_entries` folder entries (hidden ones included) are
// examined in the whole walk. The excluded folder's subtree is not
// entered. Files (links that do not lead to a folder, pipes and devices
// included) are collected when the filter accepts them.
Walked walk_folders(const std::filesystem::path& root, const std::optional<std::filesystem::path>& excluded,
                    std::size_t max_depth, std::uint64_t max_entries, const FolderObserver* observer,
                    const Filter& filter);

// walk_folders with the entries reported as files, folders (links to
// folders included) and others.
Walked walk(const std::filesystem::path& root, const std::optional<std::filesystem::path>& excluded,
            std::size_t max_depth, std::uint64_t max_entries, const Observer* observer, const Filter& filter);

// The path's extension without its dot, ASCII letters lowered ("" when
// there is none).
std::string lower_extension(const std::filesystem::path& path);

}  // namespace osprane::engine::walk
