// The browsed disk folder and the selection: the active photo and the
// selected photos in the order they were selected. Every operation keeps
// the active photo among the selected ones and never lists an id twice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/model/ids.h"
#include "json/declare.h"

namespace osprane::engine::view {

using catalog::model::PhotoId;

struct Browse {
  std::string path;
  bool subfolders = false;
  friend bool operator==(const Browse&, const Browse&) = default;
};

enum class SelectionState : std::uint8_t { Unselected, Selected, Active };

struct Selection {
  std::vector<PhotoId> ids;
  std::optional<PhotoId> active;

  static Selection single(PhotoId id) { return {{id}, id}; }
  bool contains(PhotoId id) const;
  SelectionState state_of(PhotoId id) const;
  // Removes a selected photo (the last remaining one becomes active when it
  // was the active one) or appends a new one and makes it active.
  void toggle(PhotoId id);
  // Range selection over `order` (the view, in display order) from the
  // active photo to `id`; adds, never removes. When either end is out of
  // view the selection becomes `id` alone.
  void extend_to(PhotoId id, std::span<const PhotoId> order);

  friend bool operator==(const Selection&, const Selection&) = default;
};

}  // namespace osprane::engine::view

// {"path":…, "subfolders":…}; missing keys take their defaults.
OSPRANE_JSON_DECLARE(osprane::engine::view::Browse);
// {"ids":[…], "active":id|null}; "ids" is required.
OSPRANE_JSON_DECLARE(osprane::engine::view::Selection);
