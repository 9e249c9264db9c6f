// The session's library preferences: moving them in from "prefs.json" when
// a library opens, and writing the file whole when a group changes.
#include <algorithm>

#include "base/text.h"
#include "engine/session.h"

namespace osprane::engine {

namespace {
constexpr std::string_view kPrefsName = "prefs.json";
constexpr std::uint32_t kDefaultForgetDays = 30;
}  // namespace

library::PrefsFile Session::prefs_file() const {
  library::PrefsFile out;
  out.xmp = {xmp_auto_write, xmp_naming};
  out.last_export = last_export;
  out.export_presets = export_presets;
  out.print_templates = print_templates;
  out.metadata_presets = metadata_presets;
  out.filter_presets = filter_presets;
  out.curve_presets = curve_presets;
  out.mask_effects = mask_effects;
  out.mask_tool_effects = tool_effects;
  out.label_sets = label_sets;
  out.lut_profiles = lut_profiles;
  out.keyword_sets = keyword_sets;
  out.keyword_set = keyword_set;
  out.recent_keywords = recent_keywords;
  out.import_defaults = import_defaults;
  out.cache_mb = cache_mb;
  if (smart_previews_location) out.smart_previews_dir = base::utf8_lossy(smart_previews_location->string());
  out.forget_local_days = forget_after_days;
  out.slideshow = slide_playback;
  out.slide_layout = slide_layout;
  out.slide_overlays = slide_overlays;
  out.slide_titles = slide_titles;
  out.hold_view = hold_view;
  return out;
}

void Session::take_prefs(library::PrefsFile prefs, bool caches) {
  xmp_auto_write = prefs.xmp.auto_write;
  xmp_naming = prefs.xmp.naming;
  last_export = std::move(prefs.last_export);
  export_presets = std::move(prefs.export_presets);
  print_templates = std::move(prefs.print_templates);
  metadata_presets = std::move(prefs.metadata_presets);
  filter_presets = std::move(prefs.filter_presets);
  curve_presets = std::move(prefs.curve_presets);
  mask_effects = std::move(prefs.mask_effects);
  tool_effects = std::move(prefs.mask_tool_effects);
  label_sets = std::move(prefs.label_sets);
  lut_profiles = std::move(prefs.lut_profiles);
  keyword_sets = std::move(prefs.keyword_sets);
  keyword_set = std::move(prefs.keyword_set);
  recent_keywords = std::move(prefs.recent_keywords);
  import_defaults = std::move(prefs.import_defaults);
  cache_mb = prefs.cache_mb;
  // A slideshow read from an edited file plays within its ranges.
  slide_playback = prefs.slideshow.clamped();
  slide_layout = std::move(prefs.slide_layout);
  slide_overlays = std::move(prefs.slide_overlays);
  slide_titles = std::move(prefs.slide_titles);
  forget_after_days = prefs.forget_local_days.value_or(kDefaultForgetDays);
  smart_previews_location.reset();
  if (caches && prefs.smart_previews_dir) smart_previews_location = std::filesystem::path(*prefs.smart_previews_dir);
  hold_view = prefs.hold_view;
}

std::expected<void, EngineError> Session::save_prefs() {
  const std::string bytes = library::write_prefs_file(prefs_file());
  if (!library) return {};
  const auto& unreadable = library->unreadable;
  if (std::find(unreadable.begin(), unreadable.end(), kPrefsName) != unreadable.end()) {
    return std::unexpected(EngineError::message(
        "prefs: prefs.json couldn't be read when the library opened, so it isn't overwritten; reopen the library "
        "to save preferences"));
  }
  if (auto written = library->settings_store->write_atomic(kPrefsName, bytes); !written) {
    return std::unexpected(EngineError::message("prefs: " + written.error().display()));
  }
  return {};
}

}  // namespace osprane::engine
