#include "catalog/folder_tree.h"

#include <algorithm>

#include "catalog/folder_key.h"

namespace osprane::catalog::folders {

std::vector<FolderNode> folder_tree(const Catalog& catalog) {
  std::map<std::string_view, std::uint64_t, base::ByteLess> per_folder;
  for (const auto& [id, photo] : catalog.photos()) {
    if (photo->deleted || photo->local) continue;
    const std::string* file = photo->source.path();
    if (!file) continue;
    if (const auto folder = folder_text(*file)) ++per_folder[*folder];
  }

  Levels levels;
  std::vector<std::string> disks;
  for (const auto& [folder, count] : per_folder) {
    const auto placed = place(folder);
    if (!placed) continue;
    std::string parent = query::folder_key(placed->path);
    if (!levels.contains(parent)) {
      levels.emplace(parent, Level{placed->name, placed->path, {}, 0, true});
      disks.push_back(parent);
    }
    std::string path = placed->path == "/" ? std::string() : placed->path;
    for (const std::string& name : placed->rest) {
      path += '/';
      path += name;
      std::string key = query::folder_key(path);
      if (!levels.contains(key)) {
        levels.emplace(key, Level{name, path, {}, 0, false});
        levels.at(parent).children.push_back(key);
      }
      parent = std::move(key);
    }
    levels.at(parent).own += count;
  }

  std::vector<FolderNode> roots;
  for (const std::string& key : disks) {
    if (auto node = build(key, levels, catalog.data().folder_records)) roots.push_back(std::move(*node));
  }
  sort(roots);
  std::vector<std::string> other_disks;
  for (const FolderNode& root : roots) {
    if (root.path != "/") other_disks.push_back(root.path);
  }
  mark_selectable(roots, other_disks);
  return roots;
}

std::optional<FolderRecord> folder_record(const Catalog& catalog, std::string_view path) {
  const auto key = record_key(path);
  if (!key) return std::nullopt;
  const auto& records = catalog.data().folder_records;
  const auto found = records.find(*key);
  if (found == records.end()) return std::nullopt;
  return found->second;
}

Op folder_label_op(const Catalog& catalog, std::string_view path, std::optional<model::ColorLabel> label) {
  FolderRecord record = folder_record(catalog, path).value_or(FolderRecord{});
  record.label = label;
  return Op(ops::SetFolderRecord{std::string(path), record});
}

std::vector<Op> folder_records_follow(const Catalog& catalog, std::string_view old_path, std::string_view new_path) {
  const auto old_key = record_key(old_path);
  const auto new_key = record_key(new_path);
  if (!old_key || !new_key || *old_key == *new_key) return {};
  const auto& records = catalog.data().folder_records;

  std::string new_base = *new_key;
  while (!new_base.empty() && new_base.back() == '/') new_base.pop_back();
  std::vector<std::pair<std::string, FolderRecord>> moved;
  for (const auto& [key, record] : records) {
    if (!query::key_within(key, *old_key)) continue;
    const auto rest = query::folder_rest(key, *old_key);
    if (!rest) continue;
    if (rest->empty()) {
      moved.emplace_back(*new_key, record);
      continue;
    }
    std::string path = new_base;
    for (const std::string& name : *rest) path += "/" + name;
    moved.emplace_back(query::folder_key(path), record);
  }

  std::vector<Op> out;
  for (const auto& [key, record] : records) {
    if (query::key_within(key, *old_key) || query::key_within(key, *new_key)) {
      out.emplace_back(ops::SetFolderRecord{key, std::nullopt});
    }
  }
  for (auto& [key, record] : moved) out.emplace_back(ops::SetFolderRecord{std::move(key), std::move(record)});
  return out;
}

}  // namespace osprane::catalog::folders
