// The profile menu and profile listings: built-in profiles in their groups,
// the library's imported LUT profiles in theirs, favourites and the five
// most recently used.
#include <algorithm>
#include <set>

#include "engine/cmd/internal/modules.h"
#include "engine/presets/profiles.h"
#include "engine/session.h"

namespace osprane::engine {

namespace {

json::Value menu_imported_item(const profiles::LutProfile& profile, std::span<const std::string> favorites) {
  json::Value item = json::Value::object();
  item.insert("id", profile.id);
  item.insert("name", profile.name);
  item.insert("group", profile.group);
  item.insert("favorite", std::find(favorites.begin(), favorites.end(), profile.id) != favorites.end());
  item.insert("imported", true);
  return item;
}

// The item of a built-in or imported profile; none for an unknown id.
std::optional<json::Value> menu_item_of(const Session& session, std::string_view id) {
  if (auto info = presets::profile(id)) return presets::profile_item(*info, session.profile_favorites);
  for (const auto& profile : session.lut_profiles) {
    if (profile.id == id) return menu_imported_item(profile, session.profile_favorites);
  }
  return std::nullopt;
}

}  // namespace

json::Value Session::profile_menu() const {
  json::Value groups = json::Value::array();
  for (auto name : presets::profile_groups()) {
    json::Value group = json::Value::object();
    group.insert("name", name);
    group.insert("profiles", presets::profile_menu_items(name, profile_favorites));
    groups.push_back(std::move(group));
  }
  std::set<std::string> imported_groups;
  for (const auto& profile : lut_profiles) imported_groups.insert(profile.group);
  for (const auto& name : imported_groups) {
    json::Value items = json::Value::array();
    for (const auto& profile : lut_profiles) {
      if (profile.group == name) items.push_back(menu_imported_item(profile, profile_favorites));
    }
    json::Value group = json::Value::object();
    group.insert("name", name);
    group.insert("profiles", std::move(items));
    group.insert("imported", true);
    groups.push_back(std::move(group));
  }
  auto items_of = [&](const std::vector<std::string>& ids) {
    json::Value items = json::Value::array();
    for (const auto& id : ids) {
      if (auto item = menu_item_of(*this, id)) items.push_back(std::move(*item));
    }
    return items;
  };
  json::Value out = json::Value::object();
  out.insert("groups", std::move(groups));
  out.insert("favorites", items_of(profile_favorites));
  out.insert("recent", items_of(profile_recent));
  return out;
}

std::optional<std::pair<std::string, std::string>> Session::profile_info(std::string_view id) const {
  if (auto info = presets::profile(id)) return std::pair{std::string(info->name), std::string(info->group)};
  for (const auto& profile : lut_profiles) {
    if (profile.id == id) return std::pair{profile.name, profile.group};
  }
  return std::nullopt;
}

void Session::note_profile_used(std::string_view id) {
  std::erase(profile_recent, id);
  profile_recent.insert(profile_recent.begin(), std::string(id));
  if (profile_recent.size() > 5) profile_recent.resize(5);
}

}  // namespace osprane::engine

namespace osprane::engine::cmd {

namespace {

CommandResult profiles_menu_command(Session& session, const json::Value&) { return session.profile_menu(); }

// Every built-in profile in table order, then the imported ones in list
// order, each marked "imported".
CommandResult profiles_list_command(Session& session, const json::Value&) {
  json::Value out = json::Value::array();
  for (const auto& info : profiles::kBuiltinProfiles) {
    out.push_back(presets::profile_item(info, session.profile_favorites));
  }
  for (const auto& profile : session.lut_profiles) out.push_back(menu_imported_item(profile, session.profile_favorites));
  return out;
}

}  // namespace

void bind_profile_menu(Binder& binder) {
  binder.bind("profiles.menu", profiles_menu_command);
  binder.bind("profiles.list", profiles_list_command);
}

}  // namespace osprane::engine::cmd
