// preset.import and preset.export: develop presets from our own .qvpreset
// files and other editors' preset files, folders and bundles, and chosen
// presets written as one .qvpreset file; Session::add_presets, the one way
// presets enter the library's list.
#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "base/text.h"
#include "engine/cmd/internal/looks_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/mask_effect_files.h"
#include "engine/cmd/params.h"
#include "engine/interchange/preset_import.h"
#include "engine/interchange/profile_refs.h"
#include "engine/presets/preset_files.h"
#include "engine/session.h"

namespace osprane::engine {

std::vector<std::string> Session::add_presets(std::vector<develop::presets::Preset> incoming) {
  std::set<std::string> ids;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    ids.insert(presets[i].id);
    by_name[{presets[i].name, presets[i].group}].push_back(i);
  }
  std::vector<std::string> added;
  for (auto& preset : incoming) {
    const auto key = std::pair{preset.name, preset.group};
    if (auto it = by_name.find(key); it != by_name.end()) {
      const bool same = std::any_of(it->second.begin(), it->second.end(),
                                    [&](std::size_t i) { return presets[i].settings == preset.settings; });
      if (same) continue;
    }
    if (base::trim_white_space(preset.id).empty() || preset.id.starts_with("qv.") || ids.contains(preset.id)) {
      const std::string base = "user." + presets::slug(preset.group + "-" + preset.name);
      std::string id = base;
      for (std::uint64_t n = 2; ids.contains(id); ++n) id = base + "-" + std::to_string(n);
      preset.id = std::move(id);
    }
    ids.insert(preset.id);
    by_name[key].push_back(presets.size());
    added.push_back(preset.id);
    presets_generation = PRESET_GENERATION.fetch_add(1);
    presets.push_back(std::move(preset));
  }
  return added;
}

}  // namespace osprane::engine

namespace osprane::engine::cmd {

namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> preset_bytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Our own preset files, for the foreign readers to hand back.
std::expected<std::vector<develop::presets::Preset>, std::string> preset_own_reader(
    std::string_view path, std::span<const std::uint8_t> bytes) {
  return presets::parse_preset_file(fs::path(path),
                                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The look name and resolved id when the settings name a foreign profile;
// the unmapped list adjusted.
json::Value preset_profile_entry(json::Value& settings, std::vector<std::string>& unmapped,
                                 std::span<const profiles::LutProfile> luts) {
  auto outcome = profile_refs::apply(settings, luts);
  if (!outcome) return nullptr;
  const json::Value* profile = settings.find("profile");
  const json::Value* look = profile ? profile->find("look") : nullptr;
  const json::Value* name = look ? look->find("name") : nullptr;
  const json::Value* id = profile ? profile->find("id") : nullptr;
  json::Value entry = json::Value::object();
  entry.insert("name", name && name->is_string() ? *name : json::Value());
  entry.insert("id", id && id->is_string() ? *id : json::Value());
  std::erase(unmapped, std::string("Look"));
  const std::string shown = name && name->is_string() ? *name->if_string() : std::string();
  using Resolution = profile_refs::ProfileResolution;
  if (std::holds_alternative<Resolution::NoCounterpart>(outcome->first.value)) {
    unmapped.push_back("Profile \u201c" + shown + "\u201d (Lightroom's own)");
  } else if (std::holds_alternative<Resolution::Unrecognised>(outcome->first.value)) {
    unmapped.push_back("Profile \u201c" + shown + "\u201d (not imported yet)");
  }
  return entry;
}

CommandResult preset_import_command(Session& session, const json::Value& params) {
  std::vector<std::string> paths;
  if (const auto* given = params.is_object() ? params.find("paths") : nullptr; given && given->is_array()) {
    for (const auto& p : *given->if_array()) {
      if (const auto* text = p.if_string()) paths.push_back(*text);
    }
  }
  if (paths.empty()) return std::unexpected(bad("", "no paths"));
  std::optional<std::string> group;
  if (auto g = str_param(params, "group")) {
    std::string trimmed(base::trim_white_space(*g));
    if (!trimmed.empty()) group = std::move(trimmed);
  }
  const json::Value* dry_flag = params.is_object() ? params.find("dryRun") : nullptr;
  const bool dry = dry_flag && dry_flag->if_bool() && *dry_flag->if_bool();

  json::Value imported = json::Value::array();
  json::Value failed = json::Value::array();
  std::uint64_t skipped = 0;
  const preset_import::OwnPresetReader own = preset_own_reader;
  // Local-adjustment presets found on the way become mask effects.
  std::vector<mask_effect_files::Found> effects_found;
  mask_effect_files::Failures effects_failed;
  for (const auto& given : paths) {
    std::error_code ec;
    const bool folder = fs::is_directory(given, ec);
    fs::path given_folder = fs::path(given).lexically_normal();
    if (!given_folder.has_filename()) given_folder = given_folder.parent_path();  // "Looks/" is "Looks"
    const fs::path given_parent = given_folder.parent_path();
    for (const auto& file : presets::expand_preset_paths(std::span(&given, 1))) {
      std::optional<std::string> hint_group;
      std::optional<std::string> hint_text;
      if (folder) {
        const fs::path hint = fs::path(file).parent_path().lexically_relative(given_parent);
        hint_text = base::utf8_lossy(hint.generic_string());
        hint_group = preset_import::group_from_dir(*hint_text);
      }
      auto bytes = mask_effect_files::read_capped(file);
      if (!bytes) {
        failed.push_back(looks_pair(file, std::move(bytes.error())));
        continue;
      }
      const std::string ext = mask_effect_files::ext_of(file);
      bool effect_content = false;
      bool effect_added = false;
      if (ext == "lrtemplate" || ext == "xmp" || ext == "zip" || ext == "qveffect") {
        const std::size_t found_before = effects_found.size() + effects_failed.size();
        const auto effect_group =
            hint_text ? mask_effect_files::effect_group_from_dir(*hint_text) : std::optional<std::string>();
        effect_content = mask_effect_files::found_in(file, *bytes, effect_group, effects_found, effects_failed);
        effect_added = effects_found.size() + effects_failed.size() > found_before;
        if (effect_content && ext != "zip") continue;
      }
      auto read = preset_import::read_presets(file, preset_bytes(*bytes),
                                              hint_group ? std::optional<std::string_view>(*hint_group) : std::nullopt,
                                              own);
      if (!read) {
        if (!(ext == "zip" && effect_content && effect_added)) failed.push_back(looks_pair(file, std::move(read.error())));
        continue;
      }
      for (auto& one : *read) {
        auto& preset = one.preset;
        if (group) preset.group = *group;
        json::Value profile = preset_profile_entry(preset.settings, one.warnings, session.lut_profiles);
        std::string id = preset.id;
        const std::string name = preset.name;
        const std::string preset_group = preset.group;
        if (!dry) {
          auto ids = session.add_presets({std::move(preset)});
          if (ids.empty()) {
            ++skipped;
            continue;
          }
          id = ids.front();
        }
        json::Value entry = json::Value::object();
        entry.insert("id", id);
        entry.insert("name", name);
        entry.insert("group", preset_group);
        entry.insert("file", file);
        json::Value unmapped = json::Value::array();
        for (auto& text : one.warnings) unmapped.push_back(std::move(text));
        entry.insert("unmapped", std::move(unmapped));
        entry.insert("profile", std::move(profile));
        imported.push_back(std::move(entry));
      }
    }
  }
  for (auto& [file, reason] : effects_failed) failed.push_back(looks_pair(std::move(file), std::move(reason)));
  auto effect_lists = mask_effect_files::add_found(session, std::move(effects_found), group, dry);
  if (!effect_lists) return std::unexpected(std::move(effect_lists.error()));
  json::Value out = json::Value::object();
  out.insert("imported", std::move(imported));
  out.insert("skipped", skipped);
  out.insert("failed", std::move(failed));
  out.insert("effects", std::move(effect_lists->first));
  out.insert("effectDividers", std::move(effect_lists->second));
  return out;
}

CommandResult preset_export_command(Session& session, const json::Value& params) {
  auto given = str_param(params, "path");
  if (!given || base::trim_white_space(*given).empty()) return std::unexpected(bad("", "missing path"));
  fs::path path(*given);
  if (!path.has_extension()) path += ".qvpreset";
  std::optional<std::vector<std::string>> ids;
  if (const auto* list = params.is_object() ? params.find("ids") : nullptr; list && list->is_array()) {
    ids.emplace();
    for (const auto& id : *list->if_array()) {
      if (const auto* text = id.if_string()) ids->push_back(*text);
    }
  }
  std::optional<std::string> group;
  if (!ids) group = str_param(params, "group");
  std::vector<develop::presets::Preset> chosen;
  for (const auto& preset : session.presets) {
    bool take = false;
    if (ids) {
      take = std::find(ids->begin(), ids->end(), preset.id) != ids->end();
    } else if (group) {
      take = preset.group == *group;
    } else {
      take = !preset.builtin;
    }
    if (take) chosen.push_back(preset);
  }
  if (chosen.empty()) return std::unexpected(bad("", "no presets to export (create one first, or pass ids/group)"));
  if (auto refused = looks_check_target(session, path)) return std::unexpected(bad("", std::move(*refused)));
  if (auto written = looks_write_file(path, presets::to_qvpreset(chosen)); !written) {
    return std::unexpected(EngineError::message(std::move(written.error())));
  }
  json::Value out = json::Value::object();
  out.insert("count", static_cast<std::uint64_t>(chosen.size()));
  out.insert("path", path.string());
  return out;
}

}  // namespace

void bind_preset_files(Binder& binder) {
  binder.bind("preset.import", preset_import_command);
  binder.bind("preset.export", preset_export_command);
}

}  // namespace osprane::engine::cmd
