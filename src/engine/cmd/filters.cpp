// Saved filters: named copies of the filter bar's filter kept with the
// library's preferences, listed, saved, applied and deleted.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "engine/browse/filter_preset.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

// Names compare whole, ASCII letters without regard to case.
bool same_preset_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

json::Value filter_preset_list(const Session& session) { return json::to_value(session.filter_presets); }

std::expected<std::string, EngineError> filter_preset_name(const json::Value& params) {
  auto name = str_param(params, "name");
  if (!name) return std::unexpected(bad("", "missing `name`"));
  return std::move(*name);
}

CommandResult filter_presets_command(Session& session, const json::Value&) { return filter_preset_list(session); }

CommandResult filter_save_preset_command(Session& session, const json::Value& params) {
  auto given = filter_preset_name(params);
  if (!given) return std::unexpected(std::move(given.error()));
  std::string name(base::trim_white_space(*given));
  if (name.empty()) return std::unexpected(bad("", "missing `name`"));
  if (session.filter == catalog::query::Filter{}) {
    return std::unexpected(bad("", "the filter is empty: set some filters first"));
  }
  browse::FilterPreset preset{std::move(name), session.filter};
  auto& list = session.filter_presets;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return same_preset_name(p.name, preset.name); });
  if (it != list.end()) {
    *it = std::move(preset);
  } else {
    list.push_back(std::move(preset));
  }
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(saved.error());
  return filter_preset_list(session);
}

CommandResult filter_apply_preset_command(Session& session, const json::Value& params) {
  auto name = filter_preset_name(params);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto& list = session.filter_presets;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return same_preset_name(p.name, *name); });
  if (it == list.end()) return std::unexpected(bad("", "no filter preset `" + *name + "`"));
  session.filter = it->filter;
  json::Value out = json::Value::object();
  out.insert("photos", static_cast<std::uint64_t>(session.visible().size()));
  return out;
}

CommandResult filter_delete_preset_command(Session& session, const json::Value& params) {
  auto name = filter_preset_name(params);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto removed =
      std::erase_if(session.filter_presets, [&](const auto& p) { return same_preset_name(p.name, *name); });
  if (removed == 0) return std::unexpected(bad("", "no filter preset `" + *name + "`"));
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(saved.error());
  return filter_preset_list(session);
}

}  // namespace

void bind_filters(Binder& binder) {
  binder.bind("filter.presets", filter_presets_command);
  binder.bind("filter.savePreset", filter_save_preset_command);
  binder.bind("filter.applyPreset", filter_apply_preset_command);
  binder.bind("filter.deletePreset", filter_delete_preset_command);
}

}  // namespace osprane::engine::cmd
