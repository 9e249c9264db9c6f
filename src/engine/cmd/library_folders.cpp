// The folders the library's photos were imported from: the sidebar's tree
// of disks and folders, moving a folder's photos to Recently Deleted, and
// folder colour labels. None of these touches a file on disk.
#include <string>

#include "base/text.h"
#include "catalog/folder_key.h"
#include "catalog/folder_tree.h"
#include "catalog/folders.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/library_marks.h"
#include "engine/cmd/library_view.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

using catalog::query::Filter;
using Kind = view::LibrarySource::Kind;

std::expected<std::string, EngineError> libfolder_folder_path_param(const json::Value& params) {
  auto path = str_param(params, "path");
  if (!path || base::trim_white_space(*path).empty()) return std::unexpected(bad("", "missing `path`"));
  return std::move(*path);
}

std::vector<PhotoId> libfolder_imported_from(const Session& session, const std::string& path) {
  Filter only_folder;
  only_folder.library_folder = path;
  return session.catalog.query(only_folder, catalog::query::Sort{});
}

CommandResult libfolder_folders_command(Session& session, const json::Value&) {
  return json::to_value(catalog::folders::folder_tree(session.catalog));
}

CommandResult libfolder_remove_folder_command(Session& session, const json::Value& params) {
  auto path = libfolder_folder_path_param(params);
  if (!path) return std::unexpected(std::move(path.error()));
  const json::Value* disk_value = params.find("disk");
  const bool disk = disk_value && disk_value->if_bool() && *disk_value->if_bool();
  if (catalog::query::folder_key(*path).empty()) return std::unexpected(bad("", *path + ": not a folder"));
  if (catalog::folders::is_startup_disk(*path)) {
    return std::unexpected(bad("", "choose a folder, not the whole startup disk"));
  }
  if (catalog::folders::is_disk_root(*path) && !disk) {
    return std::unexpected(bad("", *path + " is a whole disk or share: pass `disk: true` to remove everything on it"));
  }
  const auto photos = libfolder_imported_from(session, *path);
  if (photos.empty()) return std::unexpected(bad("", *path + ": no photo in the library was imported from it"));
  if (!disk && covers_other_disks(session, *path, photos)) {
    return std::unexpected(bad("", *path + " holds whole disks: pass `disk: true` to remove everything on them"));
  }
  auto marked = mark_deleted(session, photos, "Remove Folder from Library");
  if (!marked) return std::unexpected(std::move(marked.error()));
  if (session.filter.library_folder && catalog::query::folder_within(*session.filter.library_folder, *path)) {
    session.filter.library_folder.reset();
  }
  if (session.library_folder && catalog::query::folder_within(*session.library_folder, *path)) {
    session.library_folder.reset();
    if (session.source.kind == Kind::LibraryFolder) session.source = view::LibrarySource::all();
  }
  const auto& view = session.visible();
  session.selection = view.empty() ? view::Selection{} : view::Selection::single(view.front());
  json::Value out = json::Value::object();
  out.insert("removed", static_cast<std::uint64_t>(photos.size()));
  return out;
}

CommandResult libfolder_folder_label_command(Session& session, const json::Value& params) {
  auto path = libfolder_folder_path_param(params);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = str_param(params, "label");
  if (!text) return std::unexpected(bad("", "missing `label` (red|yellow|green|blue|purple|none)"));
  std::optional<catalog::model::ColorLabel> label;
  if (*text != "none") {
    label = catalog::model::parse_color_label(*text);
    if (!label) return std::unexpected(bad("", "unknown label " + json::print(json::Value(*text))));
  }
  json::Value out = json::Value::object();
  out.insert("path", *path);
  out.insert("label", label ? json::Value(catalog::model::json_name(*label)) : json::Value());
  if (label) {
    if (libfolder_imported_from(session, *path).empty()) {
      return std::unexpected(bad("", *path + ": no photo in the library was imported from it"));
    }
  } else if (!catalog::folders::folder_record(session.catalog, *path)) {
    return out;
  }
  auto op = catalog::folders::folder_label_op(session.catalog, *path, label);
  if (auto done = session.commit(label ? "Set Folder Color Label" : "Remove Folder Color Label", std::move(op)); !done) {
    return std::unexpected(done.error());
  }
  return out;
}

}  // namespace

void bind_library_folders(Binder& binder) {
  binder.bind("library.folders", libfolder_folders_command);
  binder.bind("library.removeFolder", libfolder_remove_folder_command);
  binder.bind("folder.label", libfolder_folder_label_command);
}

}  // namespace osprane::engine::cmd
