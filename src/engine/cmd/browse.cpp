// Folders on disk: renaming, moving and creating them with the photos in
// them relinked, moving photos' files into a folder, and turning browsed
// (Local) photos into library photos. Each change is one undo step whose
// undo repeats the disk change backwards.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "catalog/folder_tree.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/folder_on_disk.h"
#include "engine/rename/plan.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

namespace fs = std::filesystem;
using catalog::Op;
namespace ops = catalog::ops;

// A path parameter without its trailing "/" and "\" characters.
std::optional<std::string> browse_path_param(const json::Value& params, std::string_view key) {
  auto text = str_param(params, key);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '/' || text->back() == '\\')) text->pop_back();
  return text;
}

// A folder name: trimmed, not empty, no separators, not "." or "..".
std::optional<std::string> browse_name_param(const json::Value& params) {
  const auto text = str_param(params, "name");
  if (!text) return std::nullopt;
  std::string name(base::trim_white_space(*text));
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

std::vector<fs::path> browse_parts(const fs::path& whole) {
  std::vector<fs::path> out;
  for (const auto& part : whole) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// The components of `path` below `root`, when `path` lies at or below it.
std::optional<fs::path> browse_rest(const std::string& path, const std::string& root) {
  const auto p = browse_parts(path);
  const auto r = browse_parts(root);
  if (r.size() > p.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  fs::path rest;
  for (std::size_t i = r.size(); i < p.size(); ++i) rest /= p[i];
  return rest;
}

std::string browse_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

std::string browse_last_name(const std::string& path) {
  const fs::path p(path);
  return p.has_filename() ? browse_text(p.filename()) : path;
}

// Renames the folder on disk, relinks every photo below it and carries the
// folder records along, as one undo step; the number of photos relinked.
std::expected<std::uint64_t, std::string> browse_move_folder(Session& session, const std::string& from,
                                                             const std::string& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return std::unexpected(from + " is not a folder");
  if (session.library) {
    const std::string dir = session.library->dir.string();
    if (browse_rest(dir, from) || browse_rest(from, dir)) {
      return std::unexpected(std::string("the library's own folders can't be moved here"));
    }
  }
  if (auto repaired = session.repair_sidecars_with(); !repaired) return std::unexpected(repaired.error().display());
  if (auto moved = rename_folder_on_disk(from, to); !moved) return std::unexpected(moved.error());
  ops::Batch batch;
  std::uint64_t relinked = 0;
  for (const auto& [id, photo] : session.catalog.photos()) {
    const std::string* path = photo->source.path();
    if (path == nullptr) continue;
    const auto rest = browse_rest(*path, from);
    if (!rest) continue;
    const fs::path target = rest->empty() ? fs::path(to) : fs::path(to) / *rest;
    batch.ops.emplace_back(
        ops::Relink{id, photo->file_name, catalog::model::Source::file(browse_text(target)), std::nullopt});
    ++relinked;
  }
  for (auto& op : catalog::folders::folder_records_follow(session.catalog, from, to)) batch.ops.push_back(std::move(op));
  const bool same_parent = browse_parts(fs::path(from).parent_path()) == browse_parts(fs::path(to).parent_path());
  const std::string label = (same_parent ? "Rename Folder to \u201c" : "Move Folder \u201c") + browse_last_name(to) + "\u201d";
  if (auto done = session.commit_with_folder(label, Op(std::move(batch)), FolderMove{to, from}); !done) {
    std::string message = done.error().display();
    if (auto back = rename_folder_on_disk(to, from); !back) message += "; moving it back failed too: " + back.error();
    return std::unexpected(std::move(message));
  }
  follow_folder(session, from, to);
  return relinked;
}

CommandResult browse_moved_result(Session& session, const std::string& from, const std::string& to) {
  auto relinked = browse_move_folder(session, from, to);
  if (!relinked) return std::unexpected(bad("", std::move(relinked.error())));
  json::Value out = json::Value::object();
  out.insert("path", to);
  out.insert("relinked", *relinked);
  return out;
}

CommandResult browse_rename_folder_command(Session& session, const json::Value& params) {
  const auto path = browse_path_param(params, "path");
  if (!path) return std::unexpected(bad("", "missing path"));
  const auto name = browse_name_param(params);
  if (!name) return std::unexpected(bad("", "give a folder name (no slashes)"));
  const std::string to = browse_text(fs::path(*path).parent_path() / *name);
  return browse_moved_result(session, *path, to);
}

CommandResult browse_move_folder_command(Session& session, const json::Value& params) {
  const auto path = browse_path_param(params, "path");
  if (!path) return std::unexpected(bad("", "missing path"));
  const auto into = str_param(params, "into");
  if (!into) return std::unexpected(bad("", "missing into"));
  const fs::path source(*path);
  if (!source.has_filename() || source.filename() == ".." || source.filename() == ".") {
    return std::unexpected(bad("", "bad path"));
  }
  return browse_moved_result(session, *path, browse_text(fs::path(*into) / source.filename()));
}

CommandResult browse_create_folder_command(Session& session, const json::Value& params) {
  const auto parent = browse_path_param(params, "parent");
  if (!parent || parent->empty()) return std::unexpected(bad("", "missing parent"));
  const auto name = browse_name_param(params);
  if (!name) return std::unexpected(bad("", "give a folder name (no slashes)"));
  std::error_code ec;
  if (!fs::is_directory(*parent, ec)) {
    return std::unexpected(bad("", *parent + " is not a folder (offline, moved or deleted?)"));
  }
  const std::string path = browse_text(fs::path(*parent) / *name);
  if (fs::exists(fs::symlink_status(path, ec))) return std::unexpected(bad("", path + " already exists: choose another name"));
  if (auto made = folder_on_disk("", path); !made) return std::unexpected(bad("", made.error()));
  if (auto done = session.commit_with_folder("Create Folder \u201c" + *name + "\u201d", Op(ops::Batch{}),
                                             FolderMove{path, ""});
      !done) {
    (void)remove_empty_folder(path);
    return std::unexpected(done.error());
  }
  json::Value out = json::Value::object();
  out.insert("path", path);
  return out;
}

CommandResult browse_move_to_folder_command(Session& session, const json::Value& params) {
  const auto folder = browse_path_param(params, "folder");
  if (!folder || folder->empty()) return std::unexpected(bad("", "missing folder"));
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) {
    return std::unexpected(bad("", *folder + " is not a folder (create it first with folder.create)"));
  }
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  if (targets->empty()) return std::unexpected(bad("", "no photos to move: select some or give ids"));
  std::vector<rename::RenamePlan> plans;
  std::set<std::string> planned_paths;
  std::set<std::string> planned_lower;
  std::vector<std::string> taken;
  for (const PhotoId id : *targets) {
    const auto photo = session.catalog.photo(id);
    if (!photo) return std::unexpected(bad("", "no photo " + std::to_string(id)));
    if (photo->local) return std::unexpected(bad("", photo->file_name + " is not in the library (Local): add it first"));
    const std::string* path = photo->source.path();
    if (path == nullptr) return std::unexpected(bad("", photo->file_name + " has no file on disk"));
    if (planned_paths.contains(*path)) continue;
    if (!fs::is_regular_file(*path, ec)) {
      return std::unexpected(bad("", *path + " is missing or offline: find it first (Find Missing Photos)"));
    }
    const fs::path file(*path);
    if (!file.has_filename()) return std::unexpected(bad("", *path + ": no file name"));
    if (browse_parts(file.parent_path()) == browse_parts(*folder)) continue;
    const std::string destination = browse_text(fs::path(*folder) / file.filename());
    const std::string lower = base::to_lower(destination);
    if (fs::exists(fs::symlink_status(destination, ec)) || planned_lower.contains(lower)) {
      taken.push_back(browse_text(file.filename()));
      continue;
    }
    planned_lower.insert(lower);
    planned_paths.insert(*path);
    plans.push_back(rename::RenamePlan{photo->file_name, photo->file_name, *path, destination, id});
  }
  if (!taken.empty()) {
    std::string names;
    for (const auto& name : taken) names += (names.empty() ? "" : ", ") + name;
    return std::unexpected(bad("", names + " already in " + *folder + ": nothing was moved. Rename the photo" +
                                       (taken.size() == 1 ? "" : "s") + " first or choose another folder"));
  }
  json::Value out = json::Value::object();
  out.insert("folder", *folder);
  if (plans.empty()) {
    out.insert("moved", 0);
    return out;
  }
  const auto task = session.activity.start(
      "move", "Moving " + std::to_string(plans.size()) + " photo" + (plans.size() == 1 ? "" : "s"),
      activity::TaskCancel::none());
  const std::string folder_name = browse_last_name(*folder);
  auto moved = session.apply_file_plans(plans, [&folder_name](std::size_t n) {
    return "Move " + std::to_string(n) + " Photo" + (n == 1 ? "" : "s") + " to \u201c" + folder_name + "\u201d";
  });
  if (!moved) return std::unexpected(std::move(moved.error()));
  out.insert("moved", static_cast<std::uint64_t>(plans.size()));
  return out;
}

CommandResult browse_add_to_library_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  ops::Batch batch;
  for (const PhotoId id : *targets) {
    const auto photo = session.catalog.photo(id);
    if (photo && photo->local) batch.ops.emplace_back(ops::SetLocal{id, false});
  }
  const std::uint64_t added = batch.ops.size();
  if (added > 0) {
    if (auto done = session.commit("Add to My Photos", Op(std::move(batch))); !done) return std::unexpected(done.error());
  }
  json::Value out = json::Value::object();
  out.insert("added", added);
  return out;
}

}  // namespace

void bind_browse(Binder& binder) {
  binder.bind("folder.rename", browse_rename_folder_command);
  binder.bind("folder.move", browse_move_folder_command);
  binder.bind("folder.create", browse_create_folder_command);
  binder.bind("photo.moveToFolder", browse_move_to_folder_command);
  binder.bind("photo.addToLibrary", browse_add_to_library_command);
}

}  // namespace osprane::engine::cmd
