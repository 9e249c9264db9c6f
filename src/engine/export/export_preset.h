// A saved export preset: a name and the export options it repeats.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/declare.h"
#include "json/value.h"

namespace osprane::engine::exporting {

struct ExportPreset {
  std::string name;
  // Export options in the form the export command reads, normally an object.
  json::Value params;
  friend bool operator==(const ExportPreset&, const ExportPreset&) = default;
};

// One preset in a listing, with its built-in mark.
struct PresetEntry {
  ExportPreset preset;
  bool builtin = false;
  // {"name", "builtin", "params"}
  json::Value to_json() const;
};

// The four presets that ship with the program, in their fixed order.
std::vector<ExportPreset> builtin_presets();

// The built-in presets first, then the user's in stored order.
std::vector<PresetEntry> all_presets(const std::vector<ExportPreset>& user);

// The first preset, in all_presets order, whose name equals the trimmed
// request ignoring ASCII case; a built-in always wins.
std::optional<PresetEntry> find_preset(const std::vector<ExportPreset>& user, std::string_view name);

// Saves a user preset under the trimmed name: replaces a user preset of the
// same name (ignoring ASCII case) in its place, else appends. Refuses an
// empty name and the name of a built-in preset.
std::expected<void, std::string> save_user_preset(std::vector<ExportPreset>& user, std::string_view name,
                                                  json::Value params);

// Removes every user preset of that name; an error when there is none.
std::expected<void, std::string> delete_user_preset(std::vector<ExportPreset>& user, std::string_view name);

// The request's export parameters with its "preset" resolved: the preset's
// known option keys, with every other key of the request laid over them.
// A request without a "preset" string comes back as it is.
std::expected<json::Value, std::string> resolve_preset(const std::vector<ExportPreset>& user,
                                                       const json::Value& request);

}  // namespace osprane::engine::exporting

OSPRANE_JSON_DECLARE(osprane::engine::exporting::ExportPreset);
