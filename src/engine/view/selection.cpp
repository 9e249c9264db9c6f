#include "engine/view/selection.h"

#include <algorithm>

#include "json/record.h"

namespace osprane::engine::view {

bool Selection::contains(PhotoId id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

SelectionState Selection::state_of(PhotoId id) const {
  if (active == id) return SelectionState::Active;
  return contains(id) ? SelectionState::Selected : SelectionState::Unselected;
}

void Selection::toggle(PhotoId id) {
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) {
    ids.push_back(id);
    active = id;
    return;
  }
  ids.erase(it);
  if (active == id) {
    active = ids.empty() ? std::nullopt : std::optional<PhotoId>(ids.back());
  }
}

void Selection::extend_to(PhotoId id, std::span<const PhotoId> order) {
  const PhotoId anchor = active.value_or(id);
  auto i = std::find(order.begin(), order.end(), anchor);
  auto j = std::find(order.begin(), order.end(), id);
  if (i == order.end() || j == order.end()) {
    *this = single(id);
    return;
  }
  auto [from, to] = std::minmax(i, j);
  for (auto it = from; it <= to; ++it) {
    if (!contains(*it)) ids.push_back(*it);
  }
  active = id;
}

}  // namespace osprane::engine::view

namespace osprane::json {

template <>
struct Describe<engine::view::Browse> {
  using T = engine::view::Browse;
  static constexpr std::string_view name = "Browse";
  static constexpr auto fields = std::make_tuple(field("path", &T::path), field("subfolders", &T::subfolders));
};

template <>
struct Describe<engine::view::Selection> {
  using T = engine::view::Selection;
  static constexpr std::string_view name = "Selection";
  static constexpr auto fields = std::make_tuple(field("ids", &T::ids).required(), field("active", &T::active));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::view::Browse);
OSPRANE_JSON_DEFINE(osprane::engine::view::Selection);
