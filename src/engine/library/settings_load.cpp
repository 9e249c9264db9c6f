#include "engine/library/settings_load.h"

#include <chrono>

#include "base/log.h"

namespace osprane::engine::library {

namespace {
constexpr std::string_view kLoadLog = "osprane_engine::library";
}  // namespace

std::string corrupt_name(std::string_view name, std::uint64_t seconds) {
  return std::string(name) + ".corrupt-" + std::to_string(seconds);
}

std::uint64_t seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<std::string> SettingsLoad::bytes_of(catalog::Store& store, std::string_view name) {
  auto read = store.read(name);
  if (read) return std::move(*read);
  const std::string error = read.error().display();
  base::log_error(kLoadLog, "library: " + std::string(name) + ": " + error);
  unreadable.emplace_back(name);
  warnings.push_back(std::string(name) + " couldn't be read (" + error +
                     "). Pellora uses the defaults for now and won't overwrite the file; reopen the library to try "
                     "again.");
  return std::nullopt;
}

void SettingsLoad::damaged(catalog::Store& store, std::string_view name, const std::string& bytes,
                           const std::string& error) {
  const std::string kept = corrupt_name(name, now_seconds ? now_seconds() : seconds_now());
  base::log_error(kLoadLog, "library: " + std::string(name) + " is damaged: " + error);
  if (auto written = store.write_atomic(kept, bytes); !written) {
    unreadable.emplace_back(name);
    warnings.push_back(std::string(name) + " is damaged (" + error + ") and couldn't be set aside (" +
                       written.error().display() + "). Pellora uses the defaults and won't overwrite the file.");
    return;
  }
  warnings.push_back(std::string(name) + " is damaged (" + error + "). It was kept as " + kept +
                     ", and the defaults are used.");
}

std::optional<PrefsFile> SettingsLoad::read_prefs(catalog::Store& store) {
  return read<PrefsFile>(store, "prefs.json", read_prefs_file);
}

std::optional<PresetsFile> SettingsLoad::read_presets(catalog::Store& store) {
  return read<PresetsFile>(store, "presets.json", read_presets_file);
}

std::optional<ViewFile> SettingsLoad::read_view(catalog::Store& store) {
  return read<ViewFile>(store, "view.json", read_view_file);
}

}  // namespace osprane::engine::library
