// Comparing a library folder with the disk and bringing the library up to
// date with it. A scan is kept so that a synchronize acts on exactly what
// the user was shown, as long as the folder's photos are unchanged.
#include "base/text.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "engine/sync/apply.h"
#include "engine/sync/scan.h"

namespace osprane::engine::cmd {

namespace {

std::expected<std::string, EngineError> sync_path_param(const json::Value& params) {
  const auto path = str_param(params, "path");
  if (!path || base::trim_white_space(*path).empty()) return std::unexpected(bad("", "missing `path`"));
  return *path;
}

bool sync_true(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  return value && value->if_bool() && *value->if_bool();
}

bool sync_switch(const json::Value& params, std::string_view key, bool fallback) {
  const json::Value* value = params.find(key);
  return value && value->if_bool() ? *value->if_bool() : fallback;
}

CommandResult sync_scan_command(Session& session, const json::Value& params) {
  auto path = sync_path_param(params);
  if (!path) return std::unexpected(std::move(path.error()));
  auto changes = sync::scan(session, *path, sync_true(params, "disk"));
  if (!changes) return std::unexpected(bad("", changes.error().display()));
  json::Value out = sync::to_json(*changes);
  session.folder_changes = std::move(*changes);
  return out;
}

CommandResult sync_synchronize_command(Session& session, const json::Value& params) {
  auto path = sync_path_param(params);
  if (!path) return std::unexpected(std::move(path.error()));
  sync::SyncOptions options;
  options.import_new = sync_switch(params, "importNew", true);
  options.relink_moved = sync_switch(params, "relinkMoved", true);
  options.remove_missing = sync_switch(params, "removeMissing", false);
  options.read_metadata = sync_switch(params, "readMetadata", false);
  auto changes = session.take_folder_changes(*path);
  if (!changes) {
    if (sync_true(params, "scanned")) return std::unexpected(bad("", *path + " changed since it was scanned: scan again"));
    auto scanned = sync::scan(session, *path, sync_true(params, "disk"));
    if (!scanned) return std::unexpected(bad("", scanned.error().display()));
    changes = std::move(*scanned);
  }
  auto report = sync::synchronize(session, std::move(*changes), options);
  if (!report) return std::unexpected(std::move(report.error()));
  return report->to_json();
}

}  // namespace

void bind_sync(Binder& binder) {
  binder.bind("folder.scanChanges", sync_scan_command);
  binder.bind("folder.synchronize", sync_synchronize_command);
}

}  // namespace osprane::engine::cmd
