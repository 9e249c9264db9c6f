#include "engine/presets/preset_files.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "engine/interchange/preset_import.h"
#include "engine/walk/walk.h"
#include "json/codec.h"
#include "json/record.h"
#include "json/value.h"

namespace osprane::engine::presets {

namespace {

struct PresetFileRecord {
  std::string format;
  std::uint32_t version = 0;
  std::vector<Preset> presets;
};

}  // namespace

}  // namespace osprane::engine::presets

namespace osprane::json {

template <>
struct Describe<engine::presets::PresetFileRecord> {
  using T = engine::presets::PresetFileRecord;
  static constexpr std::string_view name = "PresetFile";
  static constexpr auto fields = std::make_tuple(field("format", &T::format).required(),
                                                 field("version", &T::version).required(),
                                                 field("presets", &T::presets).required());
};

}  // namespace osprane::json

namespace osprane::engine::presets {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string without_boms(std::string text) {
  std::size_t at = 0;
  while (text.compare(at, kBom.size(), kBom) == 0) at += kBom.size();
  text.erase(0, at);
  return text;
}

// The XMP reader for presets; none when the packet carries no develop
// settings.
std::optional<Preset> preset_xmp(std::string_view text, std::string_view fallback_name);

}  // namespace

std::string to_qvpreset(std::span<const Preset> presets) {
  PresetFileRecord file{std::string(kPresetFormat), 1, develop::presets::file_copies(presets)};
  return json::to_pretty_text(file);
}

std::expected<std::vector<Preset>, std::string> parse_preset_file(const std::filesystem::path& path,
                                                                  std::string_view bytes) {
  std::string default_name = path.has_stem() ? base::utf8_lossy(path.stem().string()) : std::string("Preset");
  if (default_name.empty()) default_name = "Preset";
  std::string ext = base::utf8_lossy(path.has_extension() ? path.extension().string().substr(1) : std::string());
  ext = base::to_lower(ext);
  const std::string text = without_boms(base::utf8_lossy(bytes));

  const std::string_view lead = base::trim_start_white_space(text);
  const bool xmp = ext == "xmp" || (ext != "qvpreset" && !lead.empty() && lead.front() == '<');
  if (xmp) {
    auto preset = preset_xmp(text, default_name);
    if (!preset) return std::unexpected(std::string("no develop settings in this XMP file"));
    return std::vector<Preset>{std::move(*preset)};
  }

  auto value = json::parse(text);
  if (!value) return std::unexpected("not a preset file: " + value.error().display());
  std::vector<Preset> list;
  if (value->is_array()) {
    auto read = json::from_text<std::vector<Preset>>(text);
    if (!read) return std::unexpected(read.error().display());
    list = std::move(*read);
  } else if (value->is_object() && value->find("presets") != nullptr) {
    auto read = json::from_text<PresetFileRecord>(text);
    if (!read) return std::unexpected(read.error().display());
    if (read->format != kPresetFormat) return std::unexpected("unknown preset format `" + read->format + "`");
    list = std::move(read->presets);
  } else {
    auto read = json::from_text<Preset>(text);
    if (!read) return std::unexpected(read.error().display());
    list.push_back(std::move(*read));
  }
  for (auto& preset : list) {
    if (!preset.settings.is_object()) return std::unexpected("preset `" + preset.name + "` has no settings object");
    preset.favorite = false;
    preset.builtin = false;
    if (base::trim_white_space(preset.name).empty()) preset.name = default_name;
    if (base::trim_white_space(preset.group).empty()) preset.group = std::string(kImportedGroup);
  }
  return list;
}

std::string slug(std::string_view text) { return preset_import::slug(text); }

bool is_preset_file(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 7> kKinds = {"xmp",      "zip",      "lmp",       "qvpreset",
                                                             "qveffect", "mplumpack", "lrtemplate"};
  const std::string ext = walk::lower_extension(path);
  for (auto kind : kKinds) {
    if (ext == kind) return true;
  }
  return false;
}

std::vector<std::string> expand_preset_paths(std::span<const std::string> paths) {
  std::vector<std::string> out;
  for (const auto& text : paths) {
    const std::filesystem::path path(text);
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      out.push_back(text);
      continue;
    }
    const walk::Filter filter = [](const std::filesystem::path& p) { return is_preset_file(p); };
    auto walked = walk::walk(path, std::nullopt, walk::kImportDepth, walk::kImportEntries, nullptr, filter);
    for (const auto& file : walked.files) out.push_back(base::utf8_lossy(file.string()));
  }
  return out;
}

namespace {

std::optional<Preset> preset_xmp(std::string_view text, std::string_view fallback_name) {
  const std::string as_xmp = std::string(fallback_name) + ".xmp";
  auto read = preset_import::read_presets(
      as_xmp, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), std::nullopt);
  if (!read || read->empty()) return std::nullopt;
  return std::move(read->front().preset);
}

}  // namespace

}  // namespace osprane::engine::presets
