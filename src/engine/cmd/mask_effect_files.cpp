#include "engine/cmd/mask_effect_files.h"

#include <algorithm>

#include "base/text.h"
#include "engine/cmd/internal/looks_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/mask_effects.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "engine/walk/walk.h"
#include "json/codec.h"

namespace osprane::engine::cmd::mask_effect_files {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotLocalPresetText = "not a local adjustment preset";

}  // namespace

std::expected<std::string, std::string> read_capped(const fs::path& path) {
  return looks_read_capped(path, kEffectFileLimit, [](std::uint64_t size) {
    return "too large for a preset file (" + std::to_string(size / 1048576) + " MB)";
  });
}

void walk(const fs::path& dir, const fs::path& root, std::vector<FileToRead>& out) {
  const walk::Filter filter = [](const fs::path& path) {
    const std::string ext = walk::lower_extension(path);
    return ext == "zip" || ext == "xmp" || ext == "qveffect" || ext == "lrtemplate";
  };
  const auto walked = walk::walk(dir, std::nullopt, kEffectWalkDepth + 1, walk::kImportEntries, nullptr, filter);
  for (const auto& file : walked.files) {
    std::optional<std::string> group;
    const fs::path folder = file.parent_path();
    const fs::path relative = folder.lexically_relative(root);
    const std::string rel = relative.generic_string();
    if (!relative.empty() && rel != ".." && !rel.starts_with("../")) {
      group = effect_group_from_dir(base::utf8_lossy(rel));
    } else if (root.empty()) {
      group = effect_group_from_dir(base::utf8_lossy(folder.generic_string()));
    }
    out.push_back({base::utf8_lossy(file.string()), std::move(group), false});
  }
}

std::expected<std::pair<json::Value, json::Value>, EngineError> add_found(Session& session, std::vector<Found> found,
                                                                          const std::optional<std::string>& group,
                                                                          bool dry_run) {
  auto grouped = assign_groups(std::move(found), group);
  json::Value imported = json::Value::array();
  for (const auto& one : grouped.effects) {
    json::Value entry = json::Value::object();
    entry.insert("name", one.effect.name);
    entry.insert("group", one.effect.group);
    entry.insert("file", one.file);
    json::Value unmapped = json::Value::array();
    for (const auto& label : one.unmapped) unmapped.push_back(label);
    entry.insert("unmapped", std::move(unmapped));
    imported.push_back(std::move(entry));
  }
  json::Value dividers = json::Value::array();
  for (const auto& divider : grouped.dividers) {
    json::Value entry = json::Value::object();
    entry.insert("name", divider.found.effect.name);
    entry.insert("group", divider.title);
    entry.insert("file", divider.found.file);
    dividers.push_back(std::move(entry));
  }
  if (!dry_run && (!grouped.effects.empty() || !grouped.dividers.empty())) {
    std::erase_if(session.mask_effects, [&](const MaskEffect& stored) {
      return stored.is_empty() && std::any_of(grouped.dividers.begin(), grouped.dividers.end(), [&](const Divider& d) {
               return mask_effects::same_name(stored.name, d.found.effect.name);
             });
    });
    for (auto& one : grouped.effects) mask_effects::upsert(session, std::move(one.effect));
    if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  }
  return std::pair{std::move(imported), std::move(dividers)};
}

namespace {

CommandResult effect_import_command(Session& session, const json::Value& params) {
  std::vector<std::string> paths;
  if (const auto* given = params.find("paths"); given && given->is_array()) {
    for (const auto& p : *given->if_array()) {
      if (const auto* text = p.if_string()) paths.push_back(*text);
    }
  }
  if (auto path = str_param(params, "path")) paths.push_back(std::move(*path));
  if (paths.empty()) return std::unexpected(bad("", "missing `path` / `paths`"));
  std::optional<std::string> group;
  if (auto g = str_param(params, "group")) {
    std::string trimmed(base::trim_white_space(*g));
    if (!trimmed.empty()) group = std::move(trimmed);
  }
  const auto* dry_flag = params.find("dryRun");
  const bool dry = dry_flag && dry_flag->if_bool() && *dry_flag->if_bool();

  std::vector<FileToRead> files;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      fs::path folder = fs::path(path).lexically_normal();
      if (!folder.has_filename()) folder = folder.parent_path();
      walk(path, folder.parent_path(), files);
    } else {
      files.push_back({path, std::nullopt, true});
    }
  }
  std::vector<Found> found;
  Failures failed;
  for (const auto& file : files) {
    auto bytes = read_capped(file.path);
    if (!bytes) {
      failed.emplace_back(file.path, std::move(bytes.error()));
      continue;
    }
    const bool recognised = found_in(file.path, *bytes, file.group, found, failed);
    if (!recognised && file.explicit_file) failed.emplace_back(file.path, std::string(kNotLocalPresetText));
  }
  auto lists = add_found(session, std::move(found), group, dry);
  if (!lists) return std::unexpected(std::move(lists.error()));
  json::Value failures = json::Value::array();
  for (auto& [file, reason] : failed) failures.push_back(looks_pair(std::move(file), std::move(reason)));
  json::Value out = json::Value::object();
  out.insert("imported", std::move(lists->first));
  out.insert("dividers", std::move(lists->second));
  out.insert("failed", std::move(failures));
  return out;
}

CommandResult effect_export_command(Session& session, const json::Value& params) {
  auto given = str_param(params, "path");
  if (!given || base::trim_white_space(base::utf8_lossy(*given)).empty()) {
    return std::unexpected(bad("", "missing `path`"));
  }
  fs::path path(*given);
  if (!path.has_extension()) path += ".qveffect";
  std::optional<std::vector<std::string>> names;
  if (const auto* list = params.find("names"); list && list->is_array()) {
    names.emplace();
    for (const auto& item : *list->if_array()) {
      if (const auto* text = item.if_string()) names->push_back(*text);
    }
  }
  std::optional<std::string> group;
  if (auto g = str_param(params, "group")) group = std::string(base::trim_white_space(*g));
  std::vector<MaskEffect> chosen;
  for (const auto& effect : session.mask_effects) {
    if (names && std::none_of(names->begin(), names->end(), [&](const std::string& n) {
          return base::equals_ignoring_ascii_case(effect.name, n);
        })) {
      continue;
    }
    if (group && !base::equals_ignoring_ascii_case(effect.group, *group)) continue;
    chosen.push_back(effect);
  }
  if (chosen.empty()) return std::unexpected(bad("", "no effect presets to export"));
  // A slip of the save dialog or a script must never replace a photo's
  // original or its sidecar, and a crash must not leave a torn file.
  if (auto refused = looks_check_target(session, path)) return std::unexpected(bad("", std::move(*refused)));
  if (auto written = looks_write_file(path, to_file(chosen)); !written) {
    return std::unexpected(EngineError::message(std::move(written.error())));
  }
  json::Value out = json::Value::object();
  out.insert("count", static_cast<std::uint64_t>(chosen.size()));
  out.insert("path", base::utf8_lossy(path.string()));
  return out;
}

}  // namespace

}  // namespace osprane::engine::cmd::mask_effect_files

namespace osprane::engine::cmd {

void bind_mask_effect_files(Binder& binder) {
  binder.bind("mask.importEffects", mask_effect_files::effect_import_command);
  binder.bind("mask.exportEffects", mask_effect_files::effect_export_command);
}

}  // namespace osprane::engine::cmd
