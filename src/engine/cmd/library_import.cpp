// library.import, library.importPreview, library.autoImport and
// library.autoImportScan: bringing files into the library by hand or from a
// watched folder, on the calling thread.
#include "engine/cmd/library_import.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/text.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/cmd/table.h"
#include "engine/import/scan.h"
#include "engine/rename/templates.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

using catalog::model::AlbumId;
using catalog::model::PhotoId;
using import::ImportMode;
using import::OnDeleted;

constexpr std::string_view kImport = "library.import";
constexpr std::string_view kPreview = "library.importPreview";
constexpr std::string_view kAutoImport = "library.autoImport";
constexpr std::string_view kAutoScan = "library.autoImportScan";
// The seen-size mark of a file handed to an import.
constexpr std::uint64_t kTaken = std::numeric_limits<std::uint64_t>::max();

std::vector<std::string> text_list(const json::Value& params, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = params.find(key);
  if (!v) return out;
  if (const auto* list = v->if_array()) {
    for (const auto& e : *list) {
      if (const std::string* s = e.if_string()) out.push_back(*s);
    }
  }
  return out;
}

const json::Value* typed(const json::Value& params, std::string_view key, bool (json::Value::*is)() const) {
  const json::Value* v = params.find(key);
  return v && (v->*is)() ? v : nullptr;
}

std::vector<PhotoId> id_list(const json::Value* list) {
  std::vector<PhotoId> out;
  if (!list || !list->is_array()) return out;
  for (const auto& e : *list->if_array()) {
    if (const std::uint64_t* n = e.if_u64()) out.push_back(*n);
  }
  return out;
}

// An album that can hold photos by hand (a quick collection included).
bool regular_album(const Session& session, AlbumId id) {
  const auto* album = session.catalog.album(id);
  return album && !album->folder && !album->is_smart();
}

CommandResult import_command(Session& session, const json::Value& params) {
  auto request = import_params(session, params);
  if (!request) return std::unexpected(std::move(request.error()));
  if (request->paths.empty()) return std::unexpected(bad(kImport, "no paths"));
  const std::size_t undo_before = session.undo.size();
  auto report = import::import_with(session, request->paths, request->options);
  if (!report) return std::unexpected(std::move(report.error()));
  auto result = import_batch_done(session, std::move(*report), request->album, request->album_name);
  if (!result) return result;
  const std::vector<PhotoId> imported = id_list(result->find("imported"));
  const std::vector<PhotoId> restored = id_list(result->find("restored"));
  const std::string label = imported.empty() && !restored.empty() ? import::undo_label("Restore", restored.size())
                                                                  : import::undo_label("Add", imported.size());
  if (session.undo.size() > undo_before) session.merge_undo(session.undo.size() - undo_before, label);
  if (!imported.empty() || !restored.empty()) {
    session.selection = view::Selection::single(!imported.empty() ? imported.front() : restored.front());
  }
  return result;
}

CommandResult preview_command(Session& session, const json::Value& params) {
  const std::vector<std::string> paths = text_list(params, "paths");
  if (paths.empty()) return std::unexpected(bad(kPreview, "no paths"));
  const std::vector<import::ImportCandidate> candidates = import::scan(session, paths);
  json::Value list = json::Value::array();
  std::uint64_t duplicates = 0;
  for (const auto& c : candidates) {
    if (c.duplicate) ++duplicates;
    list.push_back(json::to_value(c));
  }
  json::Value out = json::Value::object();
  out.insert("candidates", std::move(list));
  out.insert("duplicates", duplicates);
  out.insert("scanned", static_cast<std::uint64_t>(candidates.size()));
  return out;
}

json::Value auto_settings(const Session& session) {
  json::Value out = json::Value::object();
  const auto& d = session.import_defaults;
  out.insert("folder", optional_text(d.auto_folder));
  out.insert("copy", d.auto_copy);
  out.insert("album", optional_text(d.auto_album));
  return out;
}

CommandResult auto_import_command(Session& session, const json::Value& params) {
  auto& d = session.import_defaults;
  if (const json::Value* folder = params.find("folder")) {
    const std::string* text = folder->if_string();
    const std::string trimmed = text ? std::string(base::trim_white_space(*text)) : std::string();
    if (!trimmed.empty()) {
      std::error_code ec;
      if (!std::filesystem::is_directory(trimmed, ec)) {
        return std::unexpected(bad(kAutoImport, "`" + trimmed + "` is not a folder"));
      }
      d.auto_folder = trimmed;
    } else {
      d.auto_folder.reset();
    }
  }
  if (const json::Value* copy = params.find("copy"); copy && copy->is_bool()) d.auto_copy = *copy->if_bool();
  if (const json::Value* album = params.find("album")) {
    const std::string* text = album->if_string();
    const std::string trimmed = text ? std::string(base::trim_white_space(*text)) : std::string();
    if (trimmed.empty()) d.auto_album.reset();
    else d.auto_album = trimmed;
  }
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  return auto_settings(session);
}

CommandResult auto_scan_command(Session& session, const json::Value& params) {
  const auto& d = session.import_defaults;
  json::Value out = json::Value::object();
  if (!d.auto_folder) {
    out.insert("imported", json::Value::array());
    out.insert("folder", json::Value());
    return out;
  }
  const std::string folder = *d.auto_folder;
  std::set<std::string, std::less<>> library_paths;
  for (const auto& [id, photo] : session.catalog.photos()) {
    if (const std::string* path = photo->source.path()) library_paths.insert(*path);
  }
  std::vector<std::pair<std::string, std::uint64_t>> listing;
  if (const json::Value* given = params.find("listing"); given && given->is_array()) {
    for (const auto& e : *given->if_array()) {
      const auto* pair = e.if_array();
      if (!pair || pair->size() < 2) continue;
      const std::string* path = (*pair)[0].if_string();
      const std::uint64_t* size = (*pair)[1].if_u64();
      if (path && size) listing.emplace_back(*path, *size);
    }
  } else {
    auto listed = list_auto_import_folder(folder);
    if (!listed) return std::unexpected(bad(kAutoScan, std::move(listed.error())));
    listing = std::move(*listed);
  }
  std::vector<std::string> ready;
  for (const auto& [path, size] : listing) {
    if (library_paths.contains(path)) continue;
    auto [it, added] = session.auto_import_seen.try_emplace(path, size);
    if (!added && it->second == kTaken) continue;
    const bool steady = !added && it->second == size;
    it->second = size;
    if (steady && size != 0) ready.push_back(path);
  }
  out.insert("folder", folder);
  if (ready.empty()) {
    out.insert("imported", json::Value::array());
    return out;
  }
  json::Value import_params_json = json::Value::object();
  json::Value paths = json::Value::array();
  for (const auto& p : ready) paths.push_back(p);
  import_params_json.insert("paths", std::move(paths));
  import_params_json.insert("mode", d.auto_copy ? "copy" : "add");
  import_params_json.insert("onDeleted", "skip");
  if (d.auto_album) {
    std::optional<AlbumId> album;
    for (const auto& [id, a] : session.catalog.albums()) {
      if (!a.folder && !a.is_smart() && base::equals_ignoring_ascii_case(a.name, *d.auto_album)) {
        album = id;
        break;
      }
    }
    if (album) import_params_json.insert("album", *album);
    else import_params_json.insert("albumName", *d.auto_album);
  }
  for (const auto& p : ready) session.auto_import_seen[p] = kTaken;
  if (const json::Value* start = params.find("start"); start && start->is_bool() && !*start->if_bool()) {
    out.insert("imported", json::Value::array());
    out.insert("import", std::move(import_params_json));
    return out;
  }
  const view::Selection before = session.selection;
  auto result = session.execute(kImport, import_params_json);
  if (!result) return std::unexpected(std::move(result.error()));
  session.selection = before;
  const json::Value* imported = result->find("imported");
  out.insert("imported", imported ? *imported : json::Value::array());
  if (const json::Value* warnings = result->find("warnings")) out.insert("warnings", *warnings);
  return out;
}

}  // namespace

std::expected<ImportRequest, EngineError> import_params(const Session& session, const json::Value& params) {
  ImportRequest request;
  import::ImportOptions& o = request.options;
  request.paths = text_list(params, "paths");
  if (const json::Value* mode = typed(params, "mode", &json::Value::is_string)) {
    const std::string& m = *mode->if_string();
    if (m == "add") o.mode = ImportMode::Add;
    else if (m == "copy") o.mode = ImportMode::Copy;
    else if (m == "move") o.mode = ImportMode::Move;
    else return std::unexpected(bad(kImport, "unknown mode `" + m + "` (add|copy|move)"));
  }
  if (const json::Value* preset = typed(params, "preset", &json::Value::is_string)) {
    const std::string& id = *preset->if_string();
    if (!id.empty()) {
      for (const auto& p : session.presets) {
        if (p.id == id) {
          o.preset = p;
          break;
        }
      }
      if (!o.preset) return std::unexpected(bad(kImport, "unknown preset `" + id + "`"));
    }
  }
  if (const json::Value* album = params.find("album"); album && album->is_number()) {
    const std::uint64_t* id = album->if_u64();
    if (!id || !regular_album(session, *id)) return std::unexpected(bad(kImport, "album must be a regular album"));
    request.album = *id;
  }
  if (const json::Value* organize = typed(params, "organize", &json::Value::is_string)) {
    const std::string& text = *organize->if_string();
    auto parsed = import::Organize::parse(text);
    if (!parsed) return std::unexpected(bad(kImport, import::unknown_organize_message(text)));
    if (parsed->kind == import::Organize::Kind::Custom) {
      if (auto problem = rename::folder_template_error(parsed->tmpl)) return std::unexpected(bad(kImport, *problem));
    }
    o.organize = std::move(*parsed);
  }
  if (const json::Value* preset = typed(params, "metadataPreset", &json::Value::is_string)) {
    const std::string name(base::trim_white_space(*preset->if_string()));
    if (!name.empty()) {
      const bool known = std::any_of(session.metadata_presets.begin(), session.metadata_presets.end(),
                                     [&](const auto& p) { return base::equals_ignoring_ascii_case(p.name, name); });
      if (!known) return std::unexpected(bad(kImport, "unknown metadata preset `" + name + "`"));
      o.metadata_preset = name;
    }
  }
  if (const json::Value* on_deleted = typed(params, "onDeleted", &json::Value::is_string)) {
    const std::string& v = *on_deleted->if_string();
    if (v == "restore") o.on_deleted = OnDeleted::Restore;
    else if (v == "skip") o.on_deleted = OnDeleted::Skip;
    else if (v == "fresh") o.on_deleted = OnDeleted::Fresh;
    else return std::unexpected(bad(kImport, "unknown onDeleted `" + v + "` (restore|skip|fresh)"));
  }
  o.keywords = text_list(params, "keywords");
  if (const json::Value* v = typed(params, "destination", &json::Value::is_string)) o.destination = *v->if_string();
  if (const json::Value* v = typed(params, "rename", &json::Value::is_string)) o.rename = *v->if_string();
  if (const json::Value* v = params.find("renameStart"); v && v->if_u64()) o.rename_start = *v->if_u64();
  if (const json::Value* v = typed(params, "dng", &json::Value::is_bool)) o.dng = *v->if_bool();
  if (const json::Value* v = typed(params, "local", &json::Value::is_bool)) o.local = *v->if_bool();
  if (const json::Value* v = typed(params, "albumName", &json::Value::is_string)) {
    std::string name(base::trim_white_space(*v->if_string()));
    if (!name.empty()) request.album_name = std::move(name);
  }
  return request;
}

std::expected<json::Value, EngineError> import_batch_done(Session& session, import::ImportReport report,
                                                          std::optional<AlbumId> album,
                                                          std::optional<std::string> album_name) {
  json::Value result = report.to_json();
  std::vector<PhotoId> ids = report.imported;
  ids.insert(ids.end(), report.restored.begin(), report.restored.end());
  if (ids.empty()) return result;
  if (!album && album_name) {
    json::Value create = json::Value::object();
    create.insert("name", *album_name);
    auto created = session.execute("album.create", create);
    if (!created) return std::unexpected(std::move(created.error()));
    const json::Value* id = created->find("id");
    if (!id || !id->if_u64()) return result;
    album = *id->if_u64();
  }
  if (!album) return result;
  session.selection = view::Selection::single(ids.front());
  json::Value add = json::Value::object();
  add.insert("id", *album);
  json::Value list = json::Value::array();
  for (PhotoId id : ids) list.push_back(id);
  add.insert("ids", std::move(list));
  auto added = session.execute("album.addPhotos", add);
  if (!added) return std::unexpected(std::move(added.error()));
  result.insert("album", *album);
  return result;
}

std::expected<std::vector<std::pair<std::string, std::uint64_t>>, std::string> list_auto_import_folder(
    const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(folder + ": " + std::system_category().message(errno));
  std::vector<std::pair<std::string, std::uint64_t>> out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    const std::string path = (std::filesystem::path(folder) / std::string(name)).string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.emplace_back(base::utf8_lossy(path), static_cast<std::uint64_t>(st.st_size));
  }
  ::closedir(dir);
  return out;
}

void bind_library_import(Binder& binder) {
  binder.bind(kImport, import_command);
  binder.bind(kPreview, preview_command);
  binder.bind(kAutoImport, auto_import_command);
  binder.bind(kAutoScan, auto_scan_command);
}

}  // namespace osprane::engine::cmd
