// library.preferences: the import defaults, per-camera presets, the
// thumbnail cache size and the forget period, saved with the library.
#include "engine/cmd/prefs.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

constexpr std::string_view kPrefsId = "library.preferences";
constexpr std::uint32_t kMaxForgetDays = 36500;
constexpr std::uint32_t kMaxCacheMb = 1048576;

// A JSON number holding a whole number that is not negative.
std::optional<std::uint64_t> whole_number(const json::Value& value) {
  if (const auto* u = value.if_u64()) return *u;
  if (const auto* f = value.if_f64()) {
    if (std::isfinite(*f) && *f >= 0 && std::trunc(*f) == *f && *f < 18446744073709551616.0) {
      return static_cast<std::uint64_t>(*f);
    }
  }
  return std::nullopt;
}

std::string trimmed(const std::string& text) { return std::string(base::trim_white_space(text)); }

}  // namespace

std::expected<std::optional<std::string>, EngineError> preset_ref(std::span<const develop::presets::Preset> presets,
                                                                  const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (const auto* text = value.if_string()) {
    if (text->empty() || *text == "default") return std::nullopt;
    const bool known =
        std::any_of(presets.begin(), presets.end(), [&](const auto& preset) { return preset.id == *text; });
    if (!known) return std::unexpected(bad(kPrefsId, "unknown preset `" + *text + "` (see preset.list)"));
    return *text;
  }
  return std::unexpected(bad(kPrefsId, "preset must be a preset id or \"default\", not " + json::print(value)));
}

namespace {

json::Value preferences_reply(const Session& session) {
  json::Value out = json::Value::object();
  out.insert("xmp", json::to_value(sidecar::XmpPrefs{session.xmp_auto_write, session.xmp_naming}));
  out.insert("import", json::to_value(session.import_defaults));
  out.insert("cacheMb", session.cache_mb == 0 ? std::uint32_t{2048} : session.cache_mb);
  out.insert("forgetLocalDays", session.forget_after_days);
  out.insert("persistent", session.library.has_value());
  return out;
}

std::expected<void, EngineError> change_import(Session& session, const json::Value& changes,
                                               import::ImportDefaults& defaults) {
  if (!changes.is_object()) return {};
  if (const auto* v = changes.find("rawPreset")) {
    auto id = preset_ref(session.presets, *v);
    if (!id) return std::unexpected(std::move(id.error()));
    defaults.raw_preset = std::move(*id);
  }
  if (const auto* v = changes.find("otherPreset")) {
    auto id = preset_ref(session.presets, *v);
    if (!id) return std::unexpected(std::move(id.error()));
    defaults.other_preset = std::move(*id);
  }
  if (const auto* v = changes.find("perCamera"); v && v->is_bool()) defaults.per_camera = *v->if_bool();
  if (const auto* v = changes.find("showOnCard"); v && v->is_bool()) defaults.show_on_card = *v->if_bool();
  if (const auto* v = changes.find("copyright"); v && v->is_string()) defaults.copyright = trimmed(*v->if_string());
  if (const auto* v = changes.find("creator"); v && v->is_string()) defaults.creator = trimmed(*v->if_string());
  if (const auto* v = changes.find("metadataPreset")) {
    const std::string* text = v->if_string();
    if (v->is_null() || (text && (text->empty() || *text == "none"))) {
      defaults.metadata_preset.reset();
    } else if (text) {
      const bool known = std::any_of(session.metadata_presets.begin(), session.metadata_presets.end(),
                                     [&](const auto& p) { return base::equals_ignoring_ascii_case(p.name, *text); });
      if (!known) return std::unexpected(bad(kPrefsId, "unknown metadata preset `" + *text + "` (see metadata.presets)"));
      defaults.metadata_preset = *text;
    }
  }
  if (const auto* v = changes.find("cameras"); v && v->is_array()) {
    std::vector<import::CameraDefault> cameras;
    for (const auto& element : *v->if_array()) {
      const json::Value* camera = element.find("camera");
      const std::string name = camera && camera->is_string() ? trimmed(*camera->if_string()) : std::string();
      if (name.empty()) return std::unexpected(bad(kPrefsId, "each camera default needs `camera` (make + model)"));
      const json::Value* preset = element.find("preset");
      auto id = preset_ref(session.presets, preset ? *preset : json::Value());
      if (!id) return std::unexpected(std::move(id.error()));
      cameras.push_back({name, std::move(*id)});
    }
    defaults.cameras = std::move(cameras);
  }
  return {};
}

std::expected<void, EngineError> change_camera(Session& session, const json::Value& entry,
                                               import::ImportDefaults& defaults) {
  const json::Value* camera = entry.is_object() ? entry.find("camera") : nullptr;
  const std::string name = camera && camera->is_string() ? trimmed(*camera->if_string()) : std::string();
  if (name.empty()) return std::unexpected(bad(kPrefsId, "`camera.camera` (make + model) is required"));
  const json::Value* preset = entry.find("preset");
  auto id = preset_ref(session.presets, preset ? *preset : json::Value());
  if (!id) return std::unexpected(std::move(id.error()));
  std::erase_if(defaults.cameras,
                [&](const import::CameraDefault& c) { return base::equals_ignoring_ascii_case(c.camera, name); });
  const json::Value* remove = entry.find("remove");
  const bool removing = remove && remove->if_bool() && *remove->if_bool();
  if (!removing) defaults.cameras.push_back({name, std::move(*id)});
  return {};
}

CommandResult preferences_command(Session& session, const json::Value& params) {
  import::ImportDefaults defaults = session.import_defaults;
  bool save = false;
  if (const auto* changes = params.find("import")) {
    save = true;
    if (auto changed = change_import(session, *changes, defaults); !changed) {
      return std::unexpected(std::move(changed.error()));
    }
  }
  if (const auto* entry = params.find("camera")) {
    if (auto changed = change_camera(session, *entry, defaults); !changed) {
      return std::unexpected(std::move(changed.error()));
    }
    save = true;
  }
  session.import_defaults = std::move(defaults);
  const json::Value* days = params.find("forgetLocalDays");
  if (days) {
    auto n = whole_number(*days);
    if (!n) return std::unexpected(bad(kPrefsId, "forgetLocalDays must be a whole number of days (0 = never)"));
    session.forget_after_days = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, kMaxForgetDays));
  }
  if (const auto* mb = params.find("cacheMb")) {
    auto n = whole_number(*mb);
    if (!n) return std::unexpected(bad(kPrefsId, "cacheMb must be a number of megabytes"));
    if (auto saved = session.set_cache_mb(static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, kMaxCacheMb)));
        !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  } else if (days || save) {
    if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  }
  return preferences_reply(session);
}

}  // namespace

void bind_prefs(Binder& binder) { binder.bind("library.preferences", preferences_command); }

}  // namespace osprane::engine::cmd
