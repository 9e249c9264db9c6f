// Folders on disk: renaming, moving and creating them with the photos in
// them relinked, moving photos' files into a folder, and turning browsed
// (Local) photos into library photos. Each change is one undo step whose
// undo repeats the disk change backwards.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <type_traits>
#include <variant>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "catalog/folder_match.h"
#include "catalog/folder_tree.h"
#include "catalog/local/forget.h"
#include "catalog/stacks.h"
#include "engine/import/commit.h"
#include "engine/import/job.h"
#include "engine/import/supported.h"
#include "engine/smart/folder.h"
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

// Every photo id a change record names.
void browse_op_photos(const Op& op, std::set<PhotoId>& out) {
  std::visit(
      [&out](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ops::Batch>) {
          for (const Op& inner : record.ops) browse_op_photos(inner, out);
        } else if constexpr (std::is_same_v<T, ops::AddPhoto>) {
          out.insert(record.photo->id);
        } else if constexpr (std::is_same_v<T, ops::SetAlbumPhotos> || std::is_same_v<T, ops::SetStack>) {
          out.insert(record.photos.begin(), record.photos.end());
        } else if constexpr (std::is_same_v<T, ops::SetAlbumCover>) {
          if (record.cover) out.insert(*record.cover);
        } else if constexpr (std::is_same_v<T, ops::RemoveAlbum> || std::is_same_v<T, ops::RenameAlbum> ||
                             std::is_same_v<T, ops::MoveAlbum> || std::is_same_v<T, ops::SetAlbumOrder> ||
                             std::is_same_v<T, ops::SetAlbumRules> || std::is_same_v<T, ops::RemoveStack>) {
          // Album and stack ids, not photos.
        } else if constexpr (requires { record.id; }) {
          if constexpr (std::is_same_v<std::decay_t<decltype(record.id)>, PhotoId>) out.insert(record.id);
        }
      },
      static_cast<const catalog::OpVariant&>(op));
}

// The photos the session holds on to, which forgetting never removes.
std::set<PhotoId> browse_held(const Session& session) {
  std::set<PhotoId> held(session.selection.ids.begin(), session.selection.ids.end());
  if (session.selection.active) held.insert(*session.selection.active);
  if (session.previous) held.insert(*session.previous);
  if (session.interaction) held.insert(session.interaction->photo);
  for (const auto& [id, settings] : session.before) held.insert(id);
  for (const auto& entry : session.undo) browse_op_photos(entry.inverse, held);
  for (const auto& entry : session.redo) browse_op_photos(entry.inverse, held);
  return held;
}

std::optional<fs::path> browse_smart_folder(const Session& session) {
  if (session.smart_previews_location) return *session.smart_previews_location;
  if (session.library) return session.library->dir / std::string(smart::DEFAULT_FOLDER);
  return std::nullopt;
}

// Forgets the untouched Local records of the folder whose files are gone;
// the number removed.
std::uint64_t browse_forget_gone(Session& session, const std::string& folder, bool subfolders,
                                 const std::vector<std::string>& listed) {
  const std::set<std::string> present(listed.begin(), listed.end());
  const auto held = browse_held(session);
  const auto smart_folder = browse_smart_folder(session);
  std::error_code ec;
  const bool have_smart = smart_folder && fs::is_directory(*smart_folder, ec);
  std::vector<PhotoId> candidates;
  for (const auto& [id, photo] : session.catalog.photos()) {
    if (!photo->local || photo->deleted || held.contains(id)) continue;
    const std::string* path = photo->source.path();
    if (path == nullptr || !catalog::query::in_folder(*path, folder, subfolders) || present.contains(*path)) continue;
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0) continue;
    if (have_smart) {
      const auto smart_file = smart::existing_file_path(*smart_folder, smart::sharded_file_path(*smart_folder, *photo));
      if (fs::exists(smart_file, ec)) continue;
    }
    candidates.push_back(id);
  }
  if (candidates.empty()) return 0;
  auto forgettable = catalog::local::forgettable_local(session.catalog, candidates);
  if (!forgettable) {
    base::log_warn("osprane_engine::cmd::browse", "forget Local records: " + forgettable.error());
    return 0;
  }
  std::uint64_t removed = 0;
  for (std::size_t start = 0; start < forgettable->size(); start += catalog::local::kForgetBatch) {
    const std::size_t end = std::min(forgettable->size(), start + catalog::local::kForgetBatch);
    ops::Batch batch;
    for (std::size_t i = start; i < end; ++i) batch.ops.emplace_back(ops::RemovePhoto{(*forgettable)[i]});
    if (auto done = session.apply_system(Op(std::move(batch))); !done) {
      base::log_warn("osprane_engine::cmd::browse", "forget Local records: " + done.error().display());
      continue;
    }
    removed += end - start;
  }
  return removed;
}

// Stamps the browsed folders at most once an hour; never an undo step.
void browse_stamp(Session& session, const std::string& folder, const std::vector<std::string>& listed) {
  const std::string now = session.clock ? session.clock() : std::string(kFixedClock);
  const auto now_seconds = catalog::stacks::iso_seconds(now);
  std::set<std::string> folders{folder};
  for (const auto& path : listed) {
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) continue;
    std::string text = browse_text(parent);
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    folders.insert(std::move(text));
  }
  ops::Batch batch;
  for (const auto& f : folders) {
    if (const std::string* stamp = session.catalog.last_browsed(f); stamp && now_seconds) {
      const auto stamp_seconds = catalog::stacks::iso_seconds(*stamp);
      if (stamp_seconds && *now_seconds >= *stamp_seconds && *now_seconds - *stamp_seconds < 3600) continue;
    }
    batch.ops.emplace_back(ops::SetBrowsed{f, now});
  }
  if (batch.ops.empty()) return;
  // Applied directly: a stamp is bookkeeping, not something to undo.
  (void)session.apply_system(Op(std::move(batch)));
}

CommandResult browse_folder_command(Session& session, const json::Value& params) {
  const json::Value* path_value = params.find("path");
  if (!path_value || !path_value->if_string()) return std::unexpected(bad("", "missing `path`"));
  const std::string& given = *path_value->if_string();
  if (given.empty()) return std::unexpected(bad("", "cannot make an empty path absolute"));
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(given), ec);
  if (ec) return std::unexpected(bad("", ec.message()));
  if (!fs::is_directory(absolute, ec)) return std::unexpected(bad("", given + ": not a folder"));
  std::string folder = browse_text(absolute);
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  bool subfolders = session.browse ? session.browse->subfolders : false;
  if (const json::Value* flag = params.find("subfolders"); flag && flag->if_bool()) subfolders = *flag->if_bool();

  std::vector<std::string> listing;
  if (subfolders) {
    const std::string chosen[] = {folder};
    listing = import::expand_noting(chosen, std::nullopt, import::kWalkLevels, import::kWalkEntries, nullptr).paths;
  } else {
    fs::directory_iterator it(absolute, ec);
    if (ec) return std::unexpected(bad("", given + ": " + ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& entry = it->path();
      const std::string name = entry.filename().native();
      if (name.empty() || name.front() == '.') continue;
      std::error_code entry_ec;
      if (!fs::is_regular_file(entry, entry_ec) || !import::is_supported(entry)) continue;
      listing.push_back(browse_text(entry));
    }
    std::sort(listing.begin(), listing.end());
  }

  import::ImportOptions options;
  options.mode = import::ImportMode::Add;
  options.local = true;
  options.dng = false;
  options.on_deleted = import::OnDeleted::Skip;
  auto report = import::import_with(session, listing, std::move(options));
  if (!report) return std::unexpected(std::move(report.error()));
  const std::uint64_t forgotten = browse_forget_gone(session, folder, subfolders, listing);
  browse_stamp(session, folder, listing);

  session.browse = view::Browse{folder, subfolders};
  session.source = view::LibrarySource::of(view::LibrarySource::Kind::Folder);
  const auto& shown = session.keep_active_in_view();
  json::Value out = json::Value::object();
  out.insert("path", folder);
  out.insert("subfolders", subfolders);
  out.insert("photos", static_cast<std::uint64_t>(shown.size()));
  out.insert("new", static_cast<std::uint64_t>(report->imported.size()));
  out.insert("failed", static_cast<std::uint64_t>(report->failed.size()));
  out.insert("forgotten", forgotten);
  return out;
}

CommandResult browse_forget_local_command(Session& session, const json::Value& params) {
  const json::Value* dry_value = params.find("dryRun");
  const bool dry_run = dry_value && dry_value->if_bool() && *dry_value->if_bool();
  std::uint32_t days = session.forget_after_days;
  if (const json::Value* given = params.find("days"); given && !given->is_null()) {
    if (!given->if_u64()) return std::unexpected(bad("", "days must be a whole number (0 = never)"));
    days = static_cast<std::uint32_t>(std::min<std::uint64_t>(*given->if_u64(), 4294967295u));
  }
  const std::string now = session.clock ? session.clock() : std::string(kFixedClock);
  std::set<PhotoId> in_use = browse_held(session);
  for (const PhotoId id : session.visible()) in_use.insert(id);
  const auto smart_folder = browse_smart_folder(session);
  std::error_code ec;
  const bool have_smart = smart_folder && fs::is_directory(*smart_folder, ec);
  const auto keep = [&](const catalog::model::Photo& photo) {
    if (in_use.contains(photo.id)) return true;
    if (!have_smart) return false;
    std::error_code smart_ec;
    return fs::exists(smart::existing_file_path(*smart_folder, smart::sharded_file_path(*smart_folder, photo)),
                      smart_ec);
  };
  auto plan = catalog::local::forget_local_plan(session.catalog, now, days, keep);
  if (!plan) return std::unexpected(EngineError::message(plan.error()));
  if (!dry_run) {
    for (auto& op : plan->ops()) {
      if (auto done = session.apply_system(std::move(op)); !done) {
        base::log_warn("osprane_engine::cmd::browse", "forget Local records: " + done.error().display());
      }
    }
    if (!plan->forgotten.empty()) {
      base::log_info("osprane_engine::cmd::browse", "forgot " + std::to_string(plan->forgotten.size()) +
                                                         " untouched Local record(s) of folders not browsed for " +
                                                         std::to_string(days) + " days");
      session.compact_soon();
    }
  }
  json::Value out = json::Value::object();
  out.insert("dryRun", dry_run);
  out.insert("days", days);
  out.insert("local", plan->local_seen);
  out.insert("forgotten", static_cast<std::uint64_t>(plan->forgotten.size()));
  out.insert("keptRecent", plan->kept_recent);
  out.insert("keptTouched", plan->kept_touched);
  out.insert("keptInUse", plan->kept_in_use);
  out.insert("foldersStamped", static_cast<std::uint64_t>(plan->unbrowsed_folders.size()));
  return out;
}

}  // namespace

void bind_browse(Binder& binder) {
  binder.bind("library.forgetLocal", browse_forget_local_command);
  binder.bind("library.browse", browse_folder_command);
  binder.bind("folder.rename", browse_rename_folder_command);
  binder.bind("folder.move", browse_move_folder_command);
  binder.bind("folder.create", browse_create_folder_command);
  binder.bind("photo.moveToFolder", browse_move_to_folder_command);
  binder.bind("photo.addToLibrary", browse_add_to_library_command);
}

}  // namespace osprane::engine::cmd
