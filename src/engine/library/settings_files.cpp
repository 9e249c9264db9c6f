#include "engine/library/settings_files.h"

#include <array>

#include "base/hash.h"
#include "json/record.h"
#include "json/text_reader.h"

namespace osprane::json {

template <>
struct Describe<engine::library::PrefsFile> {
  using T = engine::library::PrefsFile;
  static constexpr std::string_view name = "PrefsFile";
  static constexpr auto fields = std::make_tuple(
      field("xmp", &T::xmp), field("lastExport", &T::last_export), field("exportPresets", &T::export_presets),
      field("printTemplates", &T::print_templates), field("metadataPresets", &T::metadata_presets),
      field("filterPresets", &T::filter_presets), field("curvePresets", &T::curve_presets),
      field("maskEffects", &T::mask_effects), field("maskToolEffects", &T::mask_tool_effects),
      field("labelSets", &T::label_sets), field("lutProfiles", &T::lut_profiles),
      field("keywordSets", &T::keyword_sets), field("keywordSet", &T::keyword_set),
      field("recentKeywords", &T::recent_keywords), field("import", &T::import_defaults),
      field("cacheMb", &T::cache_mb), field("smartPreviewsDir", &T::smart_previews_dir),
      field("forgetLocalDays", &T::forget_local_days), field("slideshow", &T::slideshow),
      field("slideLayout", &T::slide_layout), field("slideOverlays", &T::slide_overlays),
      field("slideTitles", &T::slide_titles), field("holdView", &T::hold_view));
};

template <>
struct Describe<engine::library::PresetsFile> {
  using T = engine::library::PresetsFile;
  static constexpr std::string_view name = "PresetsFile";
  static constexpr auto fields =
      std::make_tuple(field("user", &T::user), field("favorites", &T::favorites),
                      field("profileFavorites", &T::profile_favorites), field("profileRecent", &T::profile_recent));
};

template <>
struct Describe<engine::library::ViewFile> {
  using T = engine::library::ViewFile;
  static constexpr std::string_view name = "ViewFile";
  static constexpr auto fields =
      std::make_tuple(field("source", &T::source), field("browse", &T::browse),
                      field("library_folder", &T::library_folder), field("sort", &T::sort),
                      field("selection", &T::selection));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::library::PrefsFile);
OSPRANE_JSON_DEFINE(osprane::engine::library::PresetsFile);
OSPRANE_JSON_DEFINE(osprane::engine::library::ViewFile);

namespace osprane::engine::library {

namespace {
constexpr std::string_view kLastExportAlias = "last_export";
constexpr std::string_view kLastExport = "lastExport";
}  // namespace

json::Result<PrefsFile> read_prefs_file(std::string_view text) {
  // The order-keeping buffered form shows both names of the last export
  // and every repeated key; the text reader keeps line and column for all
  // other errors.
  json::TextReader reader(text);
  auto content = reader.read_content();
  if (!content) return std::unexpected(std::move(content.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  auto* members = content->if_object();
  if (members == nullptr || content->find(kLastExportAlias) == nullptr) return json::from_text<PrefsFile>(text);
  for (auto& [key, value] : *members) {
    if (key == kLastExportAlias) key = std::string(kLastExport);
  }
  auto read = json::from_content<PrefsFile>(*content);
  if (!read) return std::unexpected(reader.locate(std::move(read.error())));
  return read;
}

json::Result<PresetsFile> read_presets_file(std::string_view text) { return json::from_text<PresetsFile>(text); }

json::Result<ViewFile> read_view_file(std::string_view text) { return json::from_text<ViewFile>(text); }

std::string write_prefs_file(const PrefsFile& prefs) { return json::to_pretty_text(prefs); }
std::string write_presets_file(const PresetsFile& presets) { return json::to_pretty_text(presets); }
std::string write_view_file(const ViewFile& view) { return json::to_pretty_text(view); }

std::uint64_t bytes_hash(std::string_view bytes) {
  base::SipHash13 sip(0, 0);
  std::array<char, 8> length{};
  std::uint64_t n = bytes.size();
  for (auto& b : length) {
    b = static_cast<char>(n & 0xff);
    n >>= 8;
  }
  sip.write(std::string_view(length.data(), length.size()));
  sip.write(bytes);
  return sip.finish();
}

}  // namespace osprane::engine::library
