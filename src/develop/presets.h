// Develop presets: named partial settings documents cut out of a photo's
// settings by settings group, applied to other settings with an amount.
// The JSON form of Preset and SettingsGroup is in develop/presets_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "develop/settings.h"
#include "json/declare.h"
#include "json/error.h"
#include "json/value.h"

namespace osprane::develop::presets {

// The groups of top-level settings keys that presets, copy, paste and
// synchronise work on. "version", "process" and "disabled_sections" belong
// to no group.
enum class SettingsGroup : std::uint8_t {
  Profile,
  Treatment,
  WhiteBalance,
  Light,
  ToneCurve,
  Color,
  ColorMixer,
  ColorGrading,
  Effects,
  Vignette,
  Grain,
  Detail,
  Optics,
  Geometry,
  Crop,
  Masks,
  Spots,
  RedEye,
  LensBlur,
  Calibration,
};

inline constexpr std::size_t kGroupCount = 20;
inline constexpr std::array<SettingsGroup, kGroupCount> kAllGroups = {
    SettingsGroup::Profile,  SettingsGroup::Treatment,  SettingsGroup::WhiteBalance, SettingsGroup::Light,
    SettingsGroup::ToneCurve, SettingsGroup::Color,     SettingsGroup::ColorMixer,   SettingsGroup::ColorGrading,
    SettingsGroup::Effects,  SettingsGroup::Vignette,   SettingsGroup::Grain,        SettingsGroup::Detail,
    SettingsGroup::Optics,   SettingsGroup::Geometry,   SettingsGroup::Crop,         SettingsGroup::Masks,
    SettingsGroup::Spots,    SettingsGroup::RedEye,     SettingsGroup::LensBlur,     SettingsGroup::Calibration,
};

// "profile", "whiteBalance", "colorMixer", ...
std::string_view group_name(SettingsGroup group);
// The top-level settings keys the group covers, in order ("light", "hdr").
std::span<const std::string_view> group_keys(SettingsGroup group);
// The default selection for copying, synchronising and making presets:
// every group but crop, masks, spots and red eye (sixteen).
std::vector<SettingsGroup> default_copy();

// Merges a patch into a JSON value: objects key by key at every depth;
// anything else (arrays, numbers, texts, booleans, null) replaces the
// target value whole. Keys only the target has remain.
void deep_merge(json::Value& target, const json::Value& patch);

// The settings' JSON restricted to the keys of the groups, in group order.
// A key the settings' JSON leaves out ("hdr" at its defaults) is absent.
json::Value extract_groups(const settings::DevelopSettings& settings, std::span<const SettingsGroup> groups);

// A patch faded between base and patch by the amount t: numbers where one
// is floating-point as b + t * (p - b) (null when not finite); objects key
// by key over the patch's keys; anything else the patch's value from t 0.5
// on, the base's below.
json::Value scale_patch(const json::Value& base, const json::Value& patch, double t);

// Applies a partial settings document at an amount (1 as stored, 0.5 half
// way, above 1 extrapolated) and clamps every control to its range. A key
// the settings leave out is faded from the default record's value. The
// reader's error when the patched settings do not read back.
json::Result<settings::DevelopSettings> apply_partial(const settings::DevelopSettings& settings,
                                                      const json::Value& patch, double t);

struct Preset {
  std::string id;
  std::string name;
  // The group it is listed under in the preset browser (free text).
  std::string group;
  // Partial settings: normally an object of some top-level settings keys.
  json::Value settings;
  bool favorite = false;
  bool builtin = false;

  static Preset from_settings(std::string_view id, std::string_view name, std::string_view group,
                              const settings::DevelopSettings& settings, std::span<const SettingsGroup> groups);

  // Applies the preset at an amount. Masks it carries are added under new
  // ids after the photo's own, their amounts scaled by t; a mask the
  // settings already hold (same name and components) is not added again.
  json::Result<settings::DevelopSettings> apply(const settings::DevelopSettings& settings, double t) const;

  Preset clone() const { return *this; }

  friend bool operator==(const Preset&, const Preset&) = default;
};

// Reading: an object (unknown keys skipped, a repeated key refused in text)
// or the array [id, name, group, settings, favorite?, builtin?].
json::Result<Preset> read_preset(const json::Value& value);
json::Result<Preset> read_preset_text(std::string_view text);
// A list must be a JSON array; its first failing element fails it whole.
json::Result<std::vector<Preset>> read_preset_list(const json::Value& value);
json::Result<std::vector<Preset>> read_preset_list_text(std::string_view text);
// The pretty text of a preset list as the value of a key at `depth` in an
// indented document (two spaces per level; every preset with all six keys
// in order; an empty list as []).
void append_preset_list(std::string& out, std::span<const Preset> presets, std::size_t depth);
// {"<key>": [presets]} as a whole indented document.
std::string write_preset_document(std::string_view key, std::span<const Preset> presets);

// A group as its JSON name; a list as an array of names in list order.
json::Value write_group(SettingsGroup group);
json::Value write_groups(std::span<const SettingsGroup> groups);
// A group from its name or {"name":null}; a list from an array.
json::Result<SettingsGroup> read_group(const json::Value& value);
json::Result<std::vector<SettingsGroup>> read_groups(const json::Value& value);

// The reply of presets.list: per preset "id", "name", "group", "favorite",
// "builtin" (no settings).
json::Value summary(std::span<const Preset> presets);
// Copies for a preset file: favourite and built-in marks cleared.
std::vector<Preset> file_copies(std::span<const Preset> presets);
// The presets preset.export writes: those of the ids (each once, list
// order; an empty list selects none), else those of the group, else every
// preset that is not built-in.
std::vector<Preset> export_selection(std::span<const Preset> presets,
                                     std::optional<std::span<const std::string>> ids,
                                     std::optional<std::string_view> group);

}  // namespace osprane::develop::presets

// Reading and writing; the JSON form is declared in develop/presets_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::presets::SettingsGroup);
OSPRANE_JSON_DECLARE(osprane::develop::presets::Preset);
