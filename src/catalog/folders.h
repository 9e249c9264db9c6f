// The tree of disks and folders that hold the library's photos, the disk
// a folder lies on, and the per-folder records filed under folder keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "catalog/model/enums.h"
#include "json/declare.h"

namespace osprane::catalog::model {
struct Photo;
}

namespace osprane::catalog::folders {

struct FolderRecord {
  std::optional<model::ColorLabel> label;
  friend bool operator==(const FolderRecord&, const FolderRecord&) = default;
};

using FolderRecords = std::map<std::string, FolderRecord, base::ByteLess>;

// The folder key of an absolute path (a root prefix or a leading "/") whose
// key is not empty; nothing for any other text.
std::optional<std::string> record_key(std::string_view folder);

// Folders deeper than this below their disk count towards the last kept one.
inline constexpr std::size_t kPlacedLevels = 64;

// Where a folder lies: its disk's root path and display name, and the
// folder names below that root.
struct Placed {
  std::string path;
  std::string name;
  std::vector<std::string> rest;
  friend bool operator==(const Placed&, const Placed&) = default;
};

// Nothing for a relative path or a share without a share name.
std::optional<Placed> place(std::string_view folder);
// "photos on nas" for a desktop share mount "smb-share:server=nas,share=photos";
// any other name as it is.
std::string mount_name(std::string_view mount);

// One folder of the tree: photos in it and below (count), directly in it
// (own); disks are the top nodes.
struct FolderNode {
  std::string name;
  std::string path;
  std::uint64_t count = 0;
  std::uint64_t own = 0;
  bool volume = false;
  bool selectable = true;
  std::optional<model::ColorLabel> label;
  std::vector<FolderNode> children;
  friend bool operator==(const FolderNode&, const FolderNode&) = default;
};

// A folder while the tree is gathered; children are folder keys in the
// order they were first met.
struct Level {
  std::string name;
  std::string path;
  std::vector<std::string> children;
  std::uint64_t own = 0;
  bool volume = false;
};
using Levels = std::unordered_map<std::string, Level>;

// The node of `key` with its subtree sorted and counted; nothing when no
// level has the key.
std::optional<FolderNode> build(std::string_view key, const Levels& levels, const FolderRecords& records);
// Stable: by lower-cased name, then by the name's own bytes.
void sort(std::vector<FolderNode>& siblings);
// The start-up disk and folders holding another disk (`disk_paths`: the
// disks other than "/") cannot be chosen; every other node can.
void mark_selectable(std::span<FolderNode> roots, std::span<const std::string> disk_paths);

// The last two names of a path ("Pictures/Trip"), or the path itself when it
// holds no name.
std::string folder_label(std::string_view path);
bool is_disk_root(std::string_view path);
bool is_startup_disk(std::string_view path);
// The folder of a file path as written: the text before its last slash or
// backslash, that separator alone when it comes first; nothing without one.
std::optional<std::string_view> folder_text(std::string_view file);
// The folder key of the disk holding the photo's file ("/" for the start-up
// disk); nothing for a demo scene or a path that cannot be placed.
std::optional<std::string> volume_of(const model::Photo& photo);

}  // namespace osprane::catalog::folders

OSPRANE_JSON_DECLARE(osprane::catalog::folders::FolderRecord);
// Written for replies only; there is no reader.
OSPRANE_JSON_DECLARE(osprane::catalog::folders::FolderNode);
