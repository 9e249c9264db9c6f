// Where the program keeps its per-user files: the settings folder (ui.json,
// logs, crash markers, the panics log, downloaded place names, slideshow
// templates) and the default folders of the AI models. The answer may be
// that there is no folder; callers then run without what they keep there.
// Nothing here creates the settings folder except the portable probe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace osprane::engine::config {

// The settings folder: OSPRANE_CONFIG_DIR when set (empty: no folder at
// all), else the portable folder, else $XDG_CONFIG_HOME/Pellorum (when it is
// an absolute path), else $HOME/.config/Pellorum, else none.
std::optional<std::filesystem::path> config_dir();

// The portable folder beside the executable, decided once per process.
std::optional<std::filesystem::path> portable_dir();

// For the folder holding the executable: no portable mode (nothing), the
// portable folder "PellorumData" (created and checked writable), or the
// warning text when a marker asks for portable mode but the folder cannot
// be written.
std::expected<std::optional<std::filesystem::path>, std::string> portable_dir_in(const std::filesystem::path& folder);

std::optional<std::filesystem::path> default_sam3_dir();
std::optional<std::filesystem::path> default_face_models_dir();
std::optional<std::filesystem::path> default_denoise_models_dir();

}  // namespace osprane::engine::config
