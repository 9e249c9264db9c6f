// Reading the library's settings files at opening: a missing file gives
// the defaults silently; a file that cannot be read gives the defaults, a
// warning, and protection from being overwritten while the library stays
// open; a damaged file is copied aside unchanged as "{name}.corrupt-{secs}"
// and the defaults are used.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/store.h"
#include "engine/library/settings_files.h"

namespace osprane::engine::library {

struct SettingsLoad {
  // One message per file that could not be read or did not parse.
  std::vector<std::string> warnings;
  // Settings files that must not be overwritten while the library is open.
  std::vector<std::string> unreadable;
  // Whole seconds since 1970 for the kept name (replaceable for tests).
  std::function<std::uint64_t()> now_seconds;

  std::optional<PrefsFile> read_prefs(catalog::Store& store);
  std::optional<PresetsFile> read_presets(catalog::Store& store);
  std::optional<ViewFile> read_view(catalog::Store& store);

  // The generic step: `parse` turns the bytes into the record.
  template <class T, class Parse>
  std::optional<T> read(catalog::Store& store, std::string_view name, Parse parse);

 private:
  std::optional<std::string> bytes_of(catalog::Store& store, std::string_view name);
  void damaged(catalog::Store& store, std::string_view name, const std::string& bytes, const std::string& error);
};

// "{name}.corrupt-{seconds}".
std::string corrupt_name(std::string_view name, std::uint64_t seconds);
// Whole seconds since 1970 from the system clock; 0 before 1970.
std::uint64_t seconds_now();

template <class T, class Parse>
std::optional<T> SettingsLoad::read(catalog::Store& store, std::string_view name, Parse parse) {
  auto bytes = bytes_of(store, name);
  if (!bytes) return std::nullopt;
  auto parsed = parse(*bytes);
  if (parsed) return std::move(*parsed);
  damaged(store, name, *bytes, parsed.error().display());
  return std::nullopt;
}

}  // namespace osprane::engine::library
