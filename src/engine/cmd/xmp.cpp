// The sidecar commands: writing chosen photos' XMP sidecars, reading them
// back as one undo step, the library's sidecar preferences, and retrying
// the automatic writes that wait.
#include <utility>

#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "engine/sidecar/naming.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

constexpr std::string_view kReadLabel = "Read Metadata from File";

json::Value prefs_reply(const Session& session) {
  return json::to_value(sidecar::XmpPrefs{session.xmp_auto_write, session.xmp_naming});
}

json::Value failed_entry(PhotoId id, std::string error) {
  json::Value out = json::Value::object();
  out.insert("error", std::move(error));
  out.insert("id", id);
  return out;
}

CommandResult save_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  const sidecar::StemOwners owners = sidecar::StemOwners::among(session.catalog, *targets);
  json::Value written = json::Value::array();
  json::Value merged = json::Value::array();
  json::Value backups = json::Value::array();
  json::Value failed = json::Value::array();
  auto results = session.save_sidecars_with(*targets, owners);
  for (std::size_t i = 0; i < targets->size(); ++i) {
    auto& saved = results[i];
    if (!saved) {
      failed.push_back(failed_entry((*targets)[i], saved.error().display()));
      continue;
    }
    written.push_back(saved->path.native());
    if (saved->merged) merged.push_back(saved->path.native());
    if (saved->backup) {
      json::Value entry = json::Value::object();
      entry.insert("backup", saved->backup->native());
      entry.insert("path", saved->path.native());
      backups.push_back(std::move(entry));
    }
  }
  json::Value out = json::Value::object();
  out.insert("backups", std::move(backups));
  out.insert("failed", std::move(failed));
  out.insert("merged", std::move(merged));
  out.insert("written", std::move(written));
  return out;
}

CommandResult read_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  json::Value read = json::Value::array();
  json::Value failed = json::Value::array();
  json::Value warnings = json::Value::array();
  catalog::ops::Batch batch;
  for (PhotoId id : *targets) {
    auto found = session.read_sidecar_op_with_warnings(id);
    if (!found) {
      failed.push_back(failed_entry(id, found.error().display()));
      continue;
    }
    if (!*found) {
      failed.push_back(failed_entry(id, "no XMP sidecar or embedded XMP"));
      continue;
    }
    SidecarRead& one = **found;
    batch.ops.push_back(std::move(one.op));
    json::Value entry = json::Value::object();
    entry.insert("from", one.from.native());
    entry.insert("id", id);
    read.push_back(std::move(entry));
    for (const auto& warning : one.warnings) warnings.push_back(json::to_value(warning));
  }
  if (!batch.ops.empty()) {
    if (auto committed = session.commit(kReadLabel, catalog::Op(std::move(batch))); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
    session.skip_sidecars_once = true;
  }
  json::Value out = json::Value::object();
  out.insert("failed", std::move(failed));
  out.insert("read", std::move(read));
  if (!warnings.if_array()->empty()) out.insert("warnings", std::move(warnings));
  return out;
}

CommandResult xmp_preferences_command(Session& session, const json::Value& params) {
  if (const json::Value* auto_write = params.find("autoWrite"); auto_write && auto_write->if_bool()) {
    session.xmp_auto_write = *auto_write->if_bool();
  }
  if (const json::Value* naming = params.find("naming"); naming && naming->if_string()) {
    const std::string& text = *naming->if_string();
    if (text == "stem") {
      session.xmp_naming = sidecar::SidecarNaming::Stem;
    } else if (text == "full") {
      session.xmp_naming = sidecar::SidecarNaming::Full;
    } else {
      return std::unexpected(bad("library.xmpPreferences", "unknown naming `" + text + "` (stem|full)"));
    }
  }
  // Any key at all saves (the library remembers the choice); an empty
  // object only reads.
  if (const auto* members = params.if_object(); members != nullptr && !members->empty()) {
    if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  }
  return prefs_reply(session);
}

CommandResult retry_command(Session& session, const json::Value&) {
  const std::size_t written = session.retry_unsaved_sidecars();
  json::Value out = json::Value::object();
  out.insert("waiting", static_cast<std::uint64_t>(session.unsaved_sidecars.size()));
  out.insert("written", static_cast<std::uint64_t>(written));
  return out;
}

CommandResult toggle_command(Session& session, const json::Value&) {
  json::Value params = json::Value::object();
  params.insert("autoWrite", !session.xmp_auto_write);
  return xmp_preferences_command(session, params);
}

}  // namespace

void bind_xmp(Binder& binder) {
  binder.bind("photo.saveMetadataToFile", save_command);
  binder.bind("photo.readMetadataFromFile", read_command);
  binder.bind("library.xmpPreferences", xmp_preferences_command);
  binder.bind("library.retrySidecars", retry_command);
  binder.bind("library.toggleAutoWriteXmp", toggle_command);
}

}  // namespace osprane::engine::cmd
