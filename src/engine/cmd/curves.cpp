#include "engine/cmd/curves.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/text.h"
#include "engine/cmd/internal/looks_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd::curves {

namespace {

constexpr std::array<std::string_view, 7> kCurveChannels = {"all", "point", "parametric", "master",
                                                            "red", "green", "blue"};

CurvePreset curve_builtin(std::string_view name, CurvePoints master) {
  CurvePreset preset;
  preset.name = std::string(name);
  preset.master = std::move(master);
  preset.builtin = true;
  return preset;
}

bool curve_channel_matches(const CurvePoints& a, const CurvePoints& b) {
  const auto na = normalize(a);
  const auto nb = normalize(b);
  if (na.size() != nb.size()) return false;
  for (std::size_t i = 0; i < na.size(); ++i) {
    if (!(std::abs(na[i][0] - nb[i][0]) < 1e-6) || !(std::abs(na[i][1] - nb[i][1]) < 1e-6)) return false;
  }
  return true;
}

// The trimmed `name`; "missing `name`" otherwise.
std::expected<std::string, EngineError> curve_name_param(const json::Value& params) {
  auto name = str_param(params, "name");
  if (!name) return std::unexpected(bad("", "missing `name`"));
  std::string trimmed(base::trim_white_space(*name));
  if (trimmed.empty()) return std::unexpected(bad("", "missing `name`"));
  return trimmed;
}

// Stores a user preset: replaces one of the same name (any ASCII case) in
// place, else appends.
void curve_store_user(Session& session, CurvePreset preset) {
  auto& list = session.curve_presets;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const auto& p) { return base::equals_ignoring_ascii_case(p.name, preset.name); });
  if (it != list.end()) {
    *it = std::move(preset);
  } else {
    list.push_back(std::move(preset));
  }
}

CommandResult curve_reset_command(Session& session, const json::Value& params) {
  std::string channel = str_param(params, "channel").value_or("all");
  auto active = looks_active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  auto& [photo, settings] = *active;
  if (auto reset = reset_channel(settings.curve, channel); !reset) {
    return std::unexpected(bad("", std::move(reset.error())));
  }
  const std::string label = channel == "all" ? std::string("Reset Tone Curve") : "Reset Tone Curve (" + channel + ")";
  if (auto stored = session.set_develop(photo, std::move(settings), label); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  json::Value out = json::Value::object();
  out.insert("channel", channel);
  return out;
}

CommandResult curve_presets_command(Session& session, const json::Value&) { return list(session); }

CommandResult curve_apply_preset_command(Session& session, const json::Value& params) {
  auto name = curve_name_param(params);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto all = all_presets(session);
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const auto& p) { return base::equals_ignoring_ascii_case(p.name, *name); });
  if (it == all.end()) return std::unexpected(bad("", "no curve preset `" + *name + "`"));
  auto active = looks_active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  auto& [photo, settings] = *active;
  apply(*it, settings.curve);
  if (auto stored = session.set_develop(photo, std::move(settings), "Point Curve: " + it->name); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  json::Value out = json::Value::object();
  out.insert("name", it->name);
  return out;
}

CommandResult curve_save_preset_command(Session& session, const json::Value& params) {
  auto name = curve_name_param(params);
  if (!name) return std::unexpected(std::move(name.error()));
  if (is_builtin_name(*name)) {
    return std::unexpected(bad("", "`" + *name + "` is a built-in preset: choose another name"));
  }
  auto active = looks_active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  CurvePreset preset = from_curve(*name, active->second.curve);
  if (preset.master.empty() && preset.red.empty() && preset.green.empty() && preset.blue.empty()) {
    return std::unexpected(bad("", "the point curve is linear: shape it first"));
  }
  curve_store_user(session, std::move(preset));
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  return list(session);
}

CommandResult curve_delete_preset_command(Session& session, const json::Value& params) {
  auto name = curve_name_param(params);
  if (!name) return std::unexpected(std::move(name.error()));
  if (is_builtin_name(*name)) return std::unexpected(bad("", "built-in presets can't be deleted"));
  const auto removed = std::erase_if(
      session.curve_presets, [&](const auto& p) { return base::equals_ignoring_ascii_case(p.name, *name); });
  if (removed == 0) return std::unexpected(bad("", "no curve preset `" + *name + "`"));
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  return list(session);
}

CommandResult curve_export_presets_command(Session& session, const json::Value& params) {
  auto given = str_param(params, "path");
  if (!given || base::trim_white_space(*given).empty()) return std::unexpected(bad("", "missing `path`"));
  std::filesystem::path path(*given);
  if (!path.has_extension()) path += ".qvcurve";
  std::vector<CurvePreset> chosen;
  if (const auto* names = params.is_object() ? params.find("names") : nullptr; names && names->is_array()) {
    for (const auto& preset : all_presets(session)) {
      const bool named = std::any_of(names->if_array()->begin(), names->if_array()->end(), [&](const auto& n) {
        return n.is_string() && base::equals_ignoring_ascii_case(*n.if_string(), preset.name);
      });
      if (named) chosen.push_back(preset);
    }
  } else {
    chosen = session.curve_presets;
  }
  if (chosen.empty()) {
    return std::unexpected(bad("", "no curve presets to export (save one first, or pass names)"));
  }
  if (auto refused = looks_check_target(session, path)) return std::unexpected(bad("", std::move(*refused)));
  if (auto written = looks_write_file(path, to_file(chosen)); !written) {
    return std::unexpected(EngineError::message(std::move(written.error())));
  }
  json::Value out = json::Value::object();
  out.insert("path", path.string());
  out.insert("count", static_cast<std::uint64_t>(chosen.size()));
  return out;
}

CommandResult curve_import_presets_command(Session& session, const json::Value& params) {
  std::vector<std::string> files;
  if (const auto* paths = params.is_object() ? params.find("paths") : nullptr; paths && paths->is_array()) {
    for (const auto& p : *paths->if_array()) {
      if (const auto* text = p.if_string()) files.push_back(*text);
    }
  }
  if (auto path = str_param(params, "path")) files.push_back(std::move(*path));
  if (files.empty()) return std::unexpected(bad("", "missing `path` / `paths`"));

  json::Value imported = json::Value::array();
  json::Value failed = json::Value::array();
  auto fail = [&](const std::string& file, std::string message) {
    json::Value pair = json::Value::array();
    pair.push_back(file);
    pair.push_back(std::move(message));
    failed.push_back(std::move(pair));
  };
  bool any = false;
  for (const auto& file : files) {
    auto bytes = looks_read_capped(file, kCurveFileLimit);
    if (!bytes) {
      fail(file, std::move(bytes.error()));
      continue;
    }
    auto parsed = parse_file(*bytes);
    if (!parsed) {
      fail(file, std::move(parsed.error()));
      continue;
    }
    for (auto& preset : *parsed) {
      preset.name = std::string(base::trim_white_space(preset.name));
      preset.builtin = false;
      if (is_builtin_name(preset.name)) preset.name += " (imported)";
      imported.push_back(preset.name);
      curve_store_user(session, std::move(preset));
      any = true;
    }
  }
  if (any) {
    if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  }
  json::Value out = json::Value::object();
  out.insert("imported", std::move(imported));
  out.insert("failed", std::move(failed));
  return out;
}

}  // namespace

std::vector<CurvePreset> builtin_presets() {
  return {curve_builtin("Linear", {}),
          curve_builtin("Medium Contrast", {{0.0, 0.0}, {0.25, 0.2}, {0.5, 0.5}, {0.75, 0.8}, {1.0, 1.0}}),
          curve_builtin("Strong Contrast", {{0.0, 0.0}, {0.25, 0.14}, {0.5, 0.5}, {0.75, 0.86}, {1.0, 1.0}})};
}

bool is_builtin_name(std::string_view name) {
  for (const auto& preset : builtin_presets()) {
    if (base::equals_ignoring_ascii_case(preset.name, name)) return true;
  }
  return false;
}

std::vector<CurvePreset> all_presets(const Session& session) {
  auto out = builtin_presets();
  out.insert(out.end(), session.curve_presets.begin(), session.curve_presets.end());
  return out;
}

CurvePoints normalize(const CurvePoints& points) {
  CurvePoints kept;
  for (const auto& p : points) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
    kept.push_back({std::clamp(p[0], 0.0, 1.0), std::clamp(p[1], 0.0, 1.0)});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return std::strong_order(a[0], b[0]) < 0; });
  CurvePoints out;
  for (const auto& p : kept) {
    if (!out.empty() && std::abs(p[0] - out.back()[0]) < 1e-6) continue;
    out.push_back(p);
  }
  if (out.size() < 2) return {};
  if (std::all_of(out.begin(), out.end(), [](const auto& p) { return std::abs(p[0] - p[1]) < 1e-9; })) return {};
  return out;
}

CurvePoints from_points(std::span<const geom::Point> points) {
  CurvePoints pairs;
  pairs.reserve(points.size());
  for (const auto& p : points) pairs.push_back({p.x, p.y});
  return normalize(pairs);
}

std::vector<geom::Point> to_points(const CurvePoints& pairs) {
  std::vector<geom::Point> points;
  for (const auto& p : normalize(pairs)) points.push_back({p[0], p[1]});
  return points;
}

CurvePreset from_curve(std::string_view name, const ToneCurve& curve) {
  CurvePreset preset;
  preset.name = std::string(name);
  preset.master = from_points(curve.master);
  preset.red = from_points(curve.red);
  preset.green = from_points(curve.green);
  preset.blue = from_points(curve.blue);
  return preset;
}

void apply(const CurvePreset& preset, ToneCurve& curve) {
  curve.master = to_points(preset.master);
  curve.red = to_points(preset.red);
  curve.green = to_points(preset.green);
  curve.blue = to_points(preset.blue);
}

bool matches(const CurvePreset& preset, const ToneCurve& curve) {
  return curve_channel_matches(preset.master, from_points(curve.master)) &&
         curve_channel_matches(preset.red, from_points(curve.red)) &&
         curve_channel_matches(preset.green, from_points(curve.green)) &&
         curve_channel_matches(preset.blue, from_points(curve.blue));
}

std::optional<std::string> matching_preset(const Session& session, const ToneCurve& curve) {
  for (const auto& preset : all_presets(session)) {
    if (matches(preset, curve)) return preset.name;
  }
  return std::nullopt;
}

json::Value list(const Session& session) {
  json::Value out = json::Value::object();
  out.insert("presets", json::to_value(all_presets(session)));
  json::Value current;
  if (auto photo = session.active()) {
    auto settings = session.develop_of(*photo);
    const ToneCurve curve = settings ? settings->curve : ToneCurve{};
    if (auto name = matching_preset(session, curve)) current = *name;
  }
  out.insert("current", std::move(current));
  return out;
}

std::expected<void, std::string> reset_channel(ToneCurve& curve, std::string_view channel) {
  auto reset_parametric = [&] {
    curve.highlights = curve.lights = curve.darks = curve.shadows = 0.0;
    curve.split_shadows = 25.0;
    curve.split_mid = 50.0;
    curve.split_highlights = 75.0;
  };
  if (channel == "all") {
    curve = ToneCurve{};
  } else if (channel == "point") {
    curve.master.clear();
    curve.red.clear();
    curve.green.clear();
    curve.blue.clear();
  } else if (channel == "parametric") {
    reset_parametric();
  } else if (channel == "master" || channel == "rgb" || channel == "luma") {
    curve.master.clear();
  } else if (channel == "red") {
    curve.red.clear();
  } else if (channel == "green") {
    curve.green.clear();
  } else if (channel == "blue") {
    curve.blue.clear();
  } else {
    std::string names;
    for (auto c : kCurveChannels) names += (names.empty() ? "" : ", ") + std::string(c);
    return std::unexpected("unknown channel `" + std::string(channel) + "` (one of " + names + ")");
  }
  return {};
}

std::string to_file(std::span<const CurvePreset> presets) {
  json::Value list = json::Value::array();
  for (CurvePreset preset : presets) {
    preset.builtin = false;
    list.push_back(json::to_value(preset));
  }
  json::Value file = json::Value::object();
  file.insert("format", kCurveFileFormat);
  file.insert("presets", std::move(list));
  file.insert("version", std::uint64_t{1});
  return json::print_pretty(file);
}

std::expected<std::vector<CurvePreset>, std::string> parse_file(std::string_view bytes) {
  auto content = json::parse_content(bytes);
  if (!content) return std::unexpected("not a curve preset file: " + content.error().display());
  std::vector<CurvePreset> presets;
  if (content->if_array()) {
    auto read = json::from_content<std::vector<CurvePreset>>(*content);
    if (!read) return std::unexpected("not a curve preset file: " + read.error().display());
    presets = std::move(*read);
  } else if (content->if_object()) {
    if (const auto* inner = content->find("presets")) {
      auto read = json::from_content<std::vector<CurvePreset>>(*inner);
      if (!read) return std::unexpected("not a curve preset file: " + read.error().display());
      presets = std::move(*read);
    } else {
      auto read = json::from_content<CurvePreset>(*content);
      if (!read) return std::unexpected("not a curve preset file: " + read.error().display());
      presets.push_back(std::move(*read));
    }
  } else {
    return std::unexpected(std::string("not a curve preset file"));
  }
  std::erase_if(presets, [](const auto& p) { return base::trim_white_space(p.name).empty(); });
  if (presets.empty()) return std::unexpected(std::string("no curve presets in the file"));
  return presets;
}

}  // namespace osprane::engine::cmd::curves

namespace osprane::engine::cmd {

void bind_curves(Binder& binder) {
  using namespace curves;
  binder.bind("curve.reset", curve_reset_command);
  binder.bind("curve.presets", curve_presets_command);
  binder.bind("curve.applyPreset", curve_apply_preset_command);
  binder.bind("curve.savePreset", curve_save_preset_command);
  binder.bind("curve.deletePreset", curve_delete_preset_command);
  binder.bind("curve.importPresets", curve_import_presets_command);
  binder.bind("curve.exportPresets", curve_export_presets_command);
}

}  // namespace osprane::engine::cmd
