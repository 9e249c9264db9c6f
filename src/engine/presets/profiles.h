// Looking up the built-in colour profiles and listing them for menus.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/profiles/builtin_profiles.h"
#include "json/value.h"

namespace osprane::engine::presets {

using profiles::ProfileInfo;

// The built-in profile of exactly this id.
std::optional<ProfileInfo> profile(std::string_view id);
// "Basic", "Film", "Cinematic", "Muted", "B&W": each group once, in the
// order the table first names it.
std::vector<std::string_view> profile_groups();
// The built-in profiles of a group (exact name), in table order.
std::vector<ProfileInfo> profile_rows(std::string_view group);
// {"favorite", "group", "id", "name"} of one built-in profile.
json::Value profile_item(const ProfileInfo& info, std::span<const std::string> favorites);
// The items of a group's built-in profiles, in table order.
json::Value profile_menu_items(std::string_view group, std::span<const std::string> favorites);

}  // namespace osprane::engine::presets
