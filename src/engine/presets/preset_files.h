// The program's own preset file (.qvpreset) and the operations around it:
// writing presets into one, reading any preset file (our own, an XMP
// preset, a bare preset or a list), id slugs, and turning picked files and
// folders into the list of files a preset import reads.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "develop/presets.h"

namespace osprane::engine::presets {

using develop::presets::Preset;

inline constexpr std::string_view kPresetFormat = "osprane.preset";
inline constexpr std::string_view kImportedGroup = "Imported Presets";

// Pretty JSON {"format", "version": 1, "presets"}; favourite and built-in
// marks cleared. Empty only should the writer fail.
std::string to_qvpreset(std::span<const Preset> presets);

// The presets of one preset file, or one message. The path gives only the
// default name (its stem) and the extension that picks XMP or JSON.
std::expected<std::vector<Preset>, std::string> parse_preset_file(const std::filesystem::path& path,
                                                                  std::string_view bytes);

// ASCII letters lowered, digits kept, every other run one hyphen; no hyphen
// at either end; "preset" when nothing is left.
std::string slug(std::string_view text);

// Whether the walk of a picked folder collects this file for a preset
// import (.xmp, .zip, .lmp, .qvpreset, .qveffect, .mplumpack, .lrtemplate).
bool is_preset_file(const std::filesystem::path& path);

// Each folder becomes the preset files found under it (bounded walk, sorted,
// hidden entries skipped); any other path is passed on unchanged.
std::vector<std::string> expand_preset_paths(std::span<const std::string> paths);

}  // namespace osprane::engine::presets
