// Whether a path the user picked is a Lightroom catalog, a file or folder
// that belongs to one, or a folder holding one, and where the catalog file
// is. Library opening asks before it turns a folder into a library, so a
// Lightroom catalog folder is never taken over. Looks only at names and
// file types; opens no file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/error.h"

namespace osprane::engine::lightroom_folder {

// A folder listing is read this far and no further.
inline constexpr std::size_t MAX_LISTED = 10'000;

struct Answer {
  enum class Kind : std::uint8_t { NotLightroom, CatalogNotFound, CatalogFound };
  Kind kind = Kind::NotLightroom;
  std::filesystem::path catalog;  // with CatalogFound only
  friend bool operator==(const Answer&, const Answer&) = default;
};

// A file name whose lower-case form ends with ".lrcat".
bool is_lrcat_name(std::string_view name);
// The catalog file directly inside the folder whose name sorts first.
std::optional<std::filesystem::path> find_lrcat(const std::filesystem::path& folder);
// The candidate when it is a file, else find_lrcat(folder) when a folder is
// given, else nothing.
std::optional<std::filesystem::path> catalog_or_scan(const std::optional<std::filesystem::path>& candidate,
                                                     const std::optional<std::filesystem::path>& folder);
Answer lightroom_catalog_at(const std::filesystem::path& path);

// The refusal library opening gives for a Lightroom location, with the
// catalog file when one was found; nothing for any other path.
std::optional<EngineError> refuse_lightroom(const std::filesystem::path& path);

}  // namespace osprane::engine::lightroom_folder
