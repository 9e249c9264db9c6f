#include "catalog/folders.h"

#include <algorithm>
#include <array>

#include "catalog/folder_key.h"
#include "catalog/internal/records_json.h"
#include "catalog/model/photo.h"
#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<catalog::folders::FolderNode> {
  using T = catalog::folders::FolderNode;
  static constexpr std::string_view name = "FolderNode";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("path", &T::path), field("count", &T::count), field("own", &T::own),
      field("volume", &T::volume), field("selectable", &T::selectable), field("label", &T::label).skip_if_none(),
      field("children", &T::children));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::catalog::folders::FolderNode);

namespace osprane::catalog::folders {

namespace {

// One way a disk is mounted below the start-up disk: the leading names it
// needs ("" stands for any name), how many of them form the disk root, and
// which of them names the disk.
struct MountForm {
  std::array<std::string_view, 5> pattern;
  std::size_t consumed;
  std::size_t shown;
  bool desktop_share;
};

constexpr std::array<MountForm, 7> kMountForms = {{
    {{"Volumes", ""}, 2, 1, false},
    {{"Network", "Servers", ""}, 3, 2, false},
    {{"media", "", ""}, 3, 2, false},
    {{"run", "media", "", ""}, 4, 3, false},
    {{"mnt", ""}, 2, 1, false},
    {{"run", "user", "", "gvfs", ""}, 5, 4, true},
    {{"net", ""}, 2, 1, false},
}};

bool fits(const MountForm& form, const std::vector<std::string>& names) {
  if (names.size() < form.consumed) return false;
  for (std::size_t i = 0; i < form.consumed; ++i) {
    if (!form.pattern[i].empty() && names[i] != form.pattern[i]) return false;
  }
  return true;
}

// The value of the first "NAME=" item of a comma-separated list; empty
// when there is none.
std::string_view setting(std::string_view items, std::string_view name) {
  while (true) {
    const std::size_t comma = items.find(',');
    const std::string_view item = items.substr(0, comma);
    if (item.starts_with(name)) return item.substr(name.size());
    if (comma == std::string_view::npos) return {};
    items.remove_prefix(comma + 1);
  }
}

void mark(FolderNode& node, std::span<const std::string> disk_paths) {
  if (node.volume) {
    node.selectable = node.path != "/";
  } else {
    node.selectable = std::none_of(disk_paths.begin(), disk_paths.end(), [&](const std::string& disk) {
      return query::folder_within(disk, node.path);
    });
  }
  for (FolderNode& child : node.children) mark(child, disk_paths);
}

}  // namespace

std::optional<std::string_view> folder_text(std::string_view file) {
  const std::size_t cut = file.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::nullopt;
  return cut == 0 ? file.substr(0, 1) : file.substr(0, cut);
}

std::optional<std::string> record_key(std::string_view folder) {
  const query::SplitPath split = query::split_path(folder, true);
  if (!split.absolute) return std::nullopt;
  std::string key = query::folder_key(folder);
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<Placed> place(std::string_view folder) {
  query::SplitPath split = query::split_path(folder, false);
  Placed placed;
  std::size_t consumed = 0;
  if (!split.root.empty()) {
    if (split.root.starts_with("//") && split.root.ends_with('/')) return std::nullopt;
    placed.path = split.root;
    placed.name = split.root;
  } else if (!split.absolute) {
    return std::nullopt;
  } else {
    placed.path = "/";
    placed.name = "/";
    for (const MountForm& form : kMountForms) {
      if (!fits(form, split.components)) continue;
      placed.path.clear();
      for (std::size_t i = 0; i < form.consumed; ++i) placed.path += "/" + split.components[i];
      const std::string& shown = split.components[form.shown];
      placed.name = form.desktop_share ? mount_name(shown) : shown;
      consumed = form.consumed;
      break;
    }
  }
  const std::size_t last = std::min(split.components.size(), consumed + kPlacedLevels);
  placed.rest.assign(std::make_move_iterator(split.components.begin() + static_cast<std::ptrdiff_t>(consumed)),
                     std::make_move_iterator(split.components.begin() + static_cast<std::ptrdiff_t>(last)));
  return placed;
}

std::string mount_name(std::string_view mount) {
  constexpr std::string_view kPrefix = "smb-share:";
  if (!mount.starts_with(kPrefix)) return std::string(mount);
  const std::string_view items = mount.substr(kPrefix.size());
  const std::string_view share = setting(items, "share=");
  const std::string_view server = setting(items, "server=");
  if (share.empty() || server.empty()) return std::string(mount);
  return std::string(share) + " on " + std::string(server);
}

std::optional<FolderNode> build(std::string_view key, const Levels& levels, const FolderRecords& records) {
  const auto found = levels.find(std::string(key));
  if (found == levels.end()) return std::nullopt;
  const Level& level = found->second;
  FolderNode node;
  node.name = level.name;
  node.path = level.path;
  node.own = level.own;
  node.count = level.own;
  node.volume = level.volume;
  // Child keys are always longer than their parent's, so the walk ends; its
  // depth is bounded by the levels place keeps below a disk.
  for (const std::string& child_key : level.children) {
    if (auto child = build(child_key, levels, records)) {
      node.count += child->count;
      node.children.push_back(std::move(*child));
    }
  }
  sort(node.children);
  if (const auto record = records.find(key); record != records.end()) node.label = record->second.label;
  return node;
}

void sort(std::vector<FolderNode>& siblings) {
  std::vector<std::pair<std::string, FolderNode>> keyed;
  keyed.reserve(siblings.size());
  for (FolderNode& node : siblings) keyed.emplace_back(base::to_lower(node.name), std::move(node));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) siblings[i] = std::move(keyed[i].second);
}

void mark_selectable(std::span<FolderNode> roots, std::span<const std::string> disk_paths) {
  for (FolderNode& root : roots) mark(root, disk_paths);
}

std::string folder_label(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t cut = path.find_first_of("/\\", start);
    if (cut == std::string_view::npos) cut = path.size();
    if (cut > start) pieces.push_back(path.substr(start, cut - start));
    start = cut + 1;
  }
  if (pieces.empty()) return std::string(path);
  if (pieces.size() == 1) return std::string(pieces.back());
  return std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
}

bool is_disk_root(std::string_view path) {
  const auto placed = place(path);
  return placed && placed->rest.empty();
}

bool is_startup_disk(std::string_view path) {
  const auto placed = place(path);
  return placed && placed->rest.empty() && placed->path == "/";
}

std::optional<std::string> volume_of(const model::Photo& photo) {
  const std::string* file = photo.source.path();
  if (!file) return std::nullopt;
  const auto folder = folder_text(*file);
  if (!folder) return std::nullopt;
  const auto placed = place(*folder);
  if (!placed) return std::nullopt;
  return query::folder_key(placed->path);
}

}  // namespace osprane::catalog::folders
