#include "engine/export/export_preset.h"

#include <algorithm>

#include "base/format.h"
#include "engine/export/validate.h"
#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::exporting::ExportPreset> {
  using T = engine::exporting::ExportPreset;
  static constexpr std::string_view name = "ExportPreset";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name).required(), field("params", &T::params).required());
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::exporting::ExportPreset);

namespace osprane::engine::exporting {

namespace {

std::string_view preset_trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool preset_same_name(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

json::Value PresetEntry::to_json() const {
  json::Value out = json::Value::object();
  out.insert("name", preset.name);
  out.insert("builtin", builtin);
  out.insert("params", preset.params);
  return out;
}

std::vector<ExportPreset> builtin_presets() {
  using O = json::Value::Object;
  return {
      {"JPEG (Small)", O{{"format", "jpeg"}, {"quality", 85}, {"longEdge", 2048}, {"colorSpace", "srgb"}}},
      {"JPEG (Large)", O{{"format", "jpeg"}, {"quality", 92}, {"longEdge", 0}, {"colorSpace", "srgb"}}},
      {"Original + Settings", O{{"format", "original"}}},
      {"DNG", O{{"format", "dng"}}},
  };
}

std::vector<PresetEntry> all_presets(const std::vector<ExportPreset>& user) {
  std::vector<PresetEntry> out;
  for (auto& p : builtin_presets()) out.push_back({std::move(p), true});
  for (const auto& p : user) out.push_back({p, false});
  return out;
}

std::optional<PresetEntry> find_preset(const std::vector<ExportPreset>& user, std::string_view name) {
  const std::string_view wanted = preset_trim(name);
  for (auto& entry : all_presets(user)) {
    if (preset_same_name(entry.preset.name, wanted)) return std::move(entry);
  }
  return std::nullopt;
}

std::expected<void, std::string> save_user_preset(std::vector<ExportPreset>& user, std::string_view name,
                                                  json::Value params) {
  const std::string saved(preset_trim(name));
  if (saved.empty()) return std::unexpected("missing `name`");
  for (const auto& b : builtin_presets()) {
    if (preset_same_name(b.name, saved)) {
      return std::unexpected(base::format("`{}` is a built-in preset; choose another name", saved));
    }
  }
  for (auto& p : user) {
    if (preset_same_name(p.name, saved)) {
      p = {saved, std::move(params)};
      return {};
    }
  }
  user.push_back({saved, std::move(params)});
  return {};
}

std::expected<void, std::string> delete_user_preset(std::vector<ExportPreset>& user, std::string_view name) {
  const std::string_view wanted = preset_trim(name);
  auto removed = std::erase_if(user, [&](const ExportPreset& p) { return preset_same_name(p.name, wanted); });
  if (removed == 0) return std::unexpected(base::format("no user export preset `{}`", wanted));
  return {};
}

std::expected<json::Value, std::string> resolve_preset(const std::vector<ExportPreset>& user,
                                                       const json::Value& request) {
  const json::Value* named = request.find("preset");
  if (named == nullptr || !named->is_string()) return request;
  auto found = find_preset(user, *named->if_string());
  if (!found) return std::unexpected(base::format("unknown export preset `{}` (see export.presets)", *named->if_string()));
  json::Value merged = json::Value::object();
  if (const auto* params = found->preset.params.if_object()) {
    const auto known = option_keys();
    for (const auto& [key, value] : *params) {
      if (std::ranges::find(known, key) != known.end()) merged.insert(key, value);
    }
  }
  for (const auto& [key, value] : *request.if_object()) {
    if (key != "preset") merged.insert(key, value);
  }
  return merged;
}

}  // namespace osprane::engine::exporting
