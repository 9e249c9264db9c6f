// The crop section: which part of the oriented image the render shows, its
// locked proportions and the mirroring of the framed output.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "geom/crop_geometry.h"
#include "json/declare.h"

namespace osprane::develop::settings {

struct Crop {
  // Fractions of the oriented image's width and height, and the straighten
  // angle in degrees. Defaults to the whole image, unrotated.
  geom::CropGeometry geometry;
  // Locked proportions width:height in pixels of the oriented image; none
  // means free.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> aspect;
  bool flip_h = false;
  bool flip_v = false;

  friend bool operator==(const Crop&, const Crop&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/crop_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Crop);
