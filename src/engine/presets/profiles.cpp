#include "engine/presets/profiles.h"

#include <algorithm>

namespace osprane::engine::presets {

std::optional<ProfileInfo> profile(std::string_view id) {
  for (const auto& info : profiles::kBuiltinProfiles) {
    if (info.id == id) return info;
  }
  return std::nullopt;
}

std::vector<std::string_view> profile_groups() {
  std::vector<std::string_view> groups;
  for (const auto& info : profiles::kBuiltinProfiles) {
    if (std::find(groups.begin(), groups.end(), info.group) == groups.end()) groups.push_back(info.group);
  }
  return groups;
}

std::vector<ProfileInfo> profile_rows(std::string_view group) {
  std::vector<ProfileInfo> rows;
  for (const auto& info : profiles::kBuiltinProfiles) {
    if (info.group == group) rows.push_back(info);
  }
  return rows;
}

json::Value profile_item(const ProfileInfo& info, std::span<const std::string> favorites) {
  json::Value item = json::Value::object();
  item.insert("id", info.id);
  item.insert("name", info.name);
  item.insert("group", info.group);
  item.insert("favorite", std::find(favorites.begin(), favorites.end(), info.id) != favorites.end());
  return item;
}

json::Value profile_menu_items(std::string_view group, std::span<const std::string> favorites) {
  json::Value items = json::Value::array();
  for (const auto& info : profile_rows(group)) items.push_back(profile_item(info, favorites));
  return items;
}

}  // namespace osprane::engine::presets
