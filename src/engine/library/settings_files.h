// The library folder's three settings files as records: "prefs.json" (the
// library preferences), "presets.json" (the library's own develop presets
// and profile marks) and "view.json" (what the window showed). Reading is
// lenient about missing keys and strict about wrong values; a damaged file
// is set aside by SettingsLoad (settings_load.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sort.h"
#include "develop/presets.h"
#include "engine/browse/filter_preset.h"
#include "engine/curves/curve_preset.h"
#include "engine/export/export_preset.h"
#include "engine/import/import_defaults.h"
#include "engine/keywords/keyword_set.h"
#include "engine/masks/mask_effect.h"
#include "engine/metadata/metadata_preset.h"
#include "engine/print/print_template.h"
#include "engine/profiles/lut_profile.h"
#include "engine/sidecar/xmp_prefs.h"
#include "engine/slideshow/playback.h"
#include "engine/view/selection.h"
#include "engine/view/source.h"
#include "json/error.h"
#include "json/value.h"

namespace osprane::engine::library {

// A slideshow settings group kept whole as its JSON object until its own
// record reads it.
using SettingsGroupObject = std::map<std::string, json::Value>;

// "prefs.json": 23 keys, written in this order.
struct PrefsFile {
  sidecar::XmpPrefs xmp;
  std::optional<json::Value> last_export;
  std::vector<exporting::ExportPreset> export_presets;
  std::vector<print::PrintTemplate> print_templates;
  std::vector<metadata::MetadataPreset> metadata_presets;
  std::vector<browse::FilterPreset> filter_presets;
  std::vector<curves::CurvePreset> curve_presets;
  std::vector<masks::MaskEffect> mask_effects;
  std::map<std::string, std::string> mask_tool_effects;
  std::vector<metadata::LabelSet> label_sets;
  std::vector<profiles::LutProfile> lut_profiles;
  std::vector<keywords::KeywordSet> keyword_sets;
  std::optional<std::string> keyword_set;
  std::vector<std::string> recent_keywords;
  import::ImportDefaults import_defaults;
  // MiB; 0 means 2048.
  std::uint32_t cache_mb = 0;
  std::optional<std::string> smart_previews_dir;
  // None reads as 30 days in the session; 0 means never.
  std::optional<std::uint32_t> forget_local_days;
  slideshow::PlaybackSettings slideshow;
  SettingsGroupObject slide_layout;
  SettingsGroupObject slide_overlays;
  SettingsGroupObject slide_titles;
  bool hold_view = false;

  friend bool operator==(const PrefsFile&, const PrefsFile&) = default;
};

// The number of keys of "prefs.json".
inline constexpr std::size_t kPrefsKeys = 23;

// "presets.json".
struct PresetsFile {
  std::vector<develop::presets::Preset> user;
  // Ids of built-in presets marked as favourites.
  std::vector<std::string> favorites;
  std::vector<std::string> profile_favorites;
  // Newest first.
  std::vector<std::string> profile_recent;
  friend bool operator==(const PresetsFile&, const PresetsFile&) = default;
};

// "view.json" (snake_case `library_folder` beside camelCase records).
struct ViewFile {
  view::LibrarySource source;
  std::optional<view::Browse> browse;
  std::optional<std::string> library_folder;
  catalog::query::Sort sort;
  view::Selection selection;
  friend bool operator==(const ViewFile&, const ViewFile&) = default;
};

// Reading one whole document; only white space may follow it. "last_export"
// is a second name of lastExport; both together are a repeated field.
json::Result<PrefsFile> read_prefs_file(std::string_view text);
json::Result<PresetsFile> read_presets_file(std::string_view text);
json::Result<ViewFile> read_view_file(std::string_view text);

// Pretty text, two spaces per level, keys in field order, no final line
// break.
std::string write_prefs_file(const PrefsFile& prefs);
std::string write_presets_file(const PresetsFile& presets);
std::string write_view_file(const ViewFile& view);

// SipHash-1-3 under a zero key over the byte count (8 bytes, little-endian)
// and the bytes: recognises repeated content, protects nothing.
std::uint64_t bytes_hash(std::string_view bytes);

}  // namespace osprane::engine::library

OSPRANE_JSON_DECLARE(osprane::engine::library::PrefsFile);
OSPRANE_JSON_DECLARE(osprane::engine::library::PresetsFile);
OSPRANE_JSON_DECLARE(osprane::engine::library::ViewFile);
