// Albums (regular, folders, smart albums, the quick collection) and stacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/model/ids.h"
#include "catalog/query.h"
#include "json/declare.h"

namespace osprane::catalog::model {

struct Album {
  AlbumId id = 0;
  std::string name;
  std::optional<AlbumId> parent;
  bool folder = false;
  std::vector<PhotoId> photos;
  std::optional<PhotoId> cover;
  // Present for a smart album: its photos are the ones the filter matches.
  std::optional<query::Filter> smart;
  bool quick = false;
  // Place among siblings ordered by hand; lower first.
  std::optional<std::uint32_t> order;

  bool is_smart() const { return smart.has_value(); }
  friend bool operator==(const Album&, const Album&) = default;
};

struct Stack {
  StackId id = 0;
  // Stack order; the first is the top.
  std::vector<PhotoId> photos;
  bool collapsed = false;

  // Index of the first entry equal to the photo.
  std::optional<std::size_t> position(PhotoId photo) const;
  friend bool operator==(const Stack&, const Stack&) = default;
};

}  // namespace osprane::catalog::model

OSPRANE_JSON_DECLARE(osprane::catalog::model::Album);
OSPRANE_JSON_DECLARE(osprane::catalog::model::Stack);
