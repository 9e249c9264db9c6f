// Develop presets: applying one at an amount to the target photos (the one
// undoable preset command), making one from the active photo, refreshing
// it, and managing the list (delete, favourite, rename, move). Every
// change of the list takes a new preset generation so that panels and
// caches reload; the session writes "presets.json" after the command.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "engine/cmd/develop_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace develop_cmd {
namespace {
using catalog::Op;
namespace dev_presets = ::osprane::develop::presets;
using dev_presets::Preset;

void presets_stamp(Session& session) { session.presets_generation = PRESET_GENERATION.fetch_add(1); }

Preset* presets_find(Session& session, std::string_view id) {
  auto it = std::find_if(session.presets.begin(), session.presets.end(), [&](const Preset& p) { return p.id == id; });
  return it == session.presets.end() ? nullptr : &*it;
}

// The user preset a managing command changes.
std::expected<Preset*, EngineError> presets_user(Session& session, const json::Value& params, std::string_view id) {
  auto preset_id = str_param(params, "id");
  if (!preset_id) return std::unexpected(bad(id, "missing id"));
  presets_stamp(session);
  Preset* preset = presets_find(session, *preset_id);
  if (preset == nullptr) return std::unexpected(bad(id, "unknown preset `" + *preset_id + "`"));
  if (preset->builtin) return std::unexpected(bad(id, "built-in presets can't be changed"));
  return preset;
}

// A text whose trimmed form is not empty, trimmed.
std::optional<std::string> presets_trimmed(const json::Value& params, std::string_view key) {
  auto text = str_param(params, key);
  if (!text) return std::nullopt;
  std::string trimmed(base::trim_white_space(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

CommandResult presets_apply(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "preset.apply";
  auto preset_id = str_param(params, "id");
  if (!preset_id) return std::unexpected(bad(kId, "missing id"));
  const Preset* found = presets_find(session, *preset_id);
  if (found == nullptr) return std::unexpected(bad(kId, "unknown preset `" + *preset_id + "`"));
  const Preset preset = *found;
  const double amount = clamp_number(number_param(params, "amount").value_or(100.0), 0.0, 200.0, 100.0) / 100.0;
  json::Value only_ids = json::Value::object();
  if (const json::Value* ids = params.find("ids")) only_ids.insert("ids", *ids);
  auto targets = session.targets(only_ids);
  if (!targets) return std::unexpected(std::move(targets.error()));
  const std::string label = "Preset: " + preset.name;
  std::vector<Op> records;
  for (PhotoId id : *targets) {
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    // A preset read from a file may not fit these settings: the command
    // fails whole rather than changing some photos.
    auto applied = preset.apply(*photo->develop, amount);
    if (!applied) return std::unexpected(bad(kId, applied.error().display()));
    if (auto record = settings_record(session, id, std::move(*applied), label)) records.push_back(std::move(*record));
  }
  return null_or(commit_batch(session, label, std::move(records)));
}

CommandResult presets_create(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "preset.create";
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto name = str_param(params, "name");
  if (!name) return std::unexpected(bad(kId, "missing name"));
  const std::string group = str_param(params, "group").value_or("User Presets");
  auto groups = groups_param(params, kId);
  if (!groups) return std::unexpected(std::move(groups.error()));
  const std::vector<dev_presets::SettingsGroup> chosen = *groups ? std::move(**groups) : dev_presets::default_copy();
  std::string slug = base::to_lower(*name);
  std::replace(slug.begin(), slug.end(), ' ', '-');
  const std::string id = "user." + std::to_string(session.presets.size()) + "." + slug;
  presets_stamp(session);
  session.presets.push_back(Preset::from_settings(id, *name, group, *session.develop_of(*photo), chosen));
  json::Value out = json::Value::object();
  out.insert("id", id);
  return out;
}

CommandResult presets_delete(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "preset.delete";
  auto preset_id = str_param(params, "id");
  if (!preset_id) return std::unexpected(bad(kId, "missing id"));
  Preset* preset = presets_find(session, *preset_id);
  if (preset == nullptr) return std::unexpected(bad(kId, "unknown preset"));
  if (preset->builtin) return std::unexpected(bad(kId, "built-in presets can't be deleted"));
  presets_stamp(session);
  session.presets.erase(session.presets.begin() + (preset - session.presets.data()));
  return json::Value();
}

CommandResult presets_favorite(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "preset.favorite";
  auto preset_id = str_param(params, "id");
  if (!preset_id) return std::unexpected(bad(kId, "missing id"));
  presets_stamp(session);
  Preset* preset = presets_find(session, *preset_id);
  if (preset == nullptr) return std::unexpected(bad(kId, "unknown preset"));
  preset->favorite = flag_param(params, "favorite").value_or(!preset->favorite);
  return json::Value();
}

CommandResult presets_rename(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "preset.rename";
  auto name = presets_trimmed(params, "name");
  if (!name) return std::unexpected(bad(kId, "missing name"));
  auto preset = presets_user(session, params, kId);
  if (!preset) return std::unexpected(std::move(preset.error()));
  (*preset)->name = std::move(*name);
  return json::Value();
}

CommandResult presets_move(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "preset.move";
  auto group = presets_trimmed(params, "group");
  if (!group) return std::unexpected(bad(kId, "missing group"));
  auto preset = presets_user(session, params, kId);
  if (!preset) return std::unexpected(std::move(preset.error()));
  (*preset)->group = std::move(*group);
  return json::Value();
}

CommandResult presets_update(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "preset.update";
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  const auto settings = session.develop_of(*photo);
  const json::Value current = settings->to_json();
  auto groups = groups_param(params, kId);
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto preset = presets_user(session, params, kId);
  if (!preset) return std::unexpected(std::move(preset.error()));
  if (*groups) {
    (*preset)->settings = dev_presets::extract_groups(*settings, **groups);
    return json::Value();
  }
  json::Value refreshed = json::Value::object();
  if (const json::Value::Object* keys = (*preset)->settings.if_object()) {
    for (const auto& [key, value] : *keys) {
      if (const json::Value* now = current.find(key)) refreshed.insert(key, *now);
    }
  }
  (*preset)->settings = std::move(refreshed);
  return json::Value();
}

}  // namespace
}  // namespace develop_cmd

void bind_develop_presets(Binder& binder) {
  binder.bind("preset.apply", develop_cmd::presets_apply);
  binder.bind("preset.create", develop_cmd::presets_create);
  binder.bind("preset.delete", develop_cmd::presets_delete);
  binder.bind("preset.favorite", develop_cmd::presets_favorite);
  binder.bind("preset.rename", develop_cmd::presets_rename);
  binder.bind("preset.move", develop_cmd::presets_move);
  binder.bind("preset.update", develop_cmd::presets_update);
}

}  // namespace osprane::engine::cmd
