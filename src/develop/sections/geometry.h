// The perspective section: automatic upright mode, guides, the stored
// correction and the manual transform.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "geom/homography.h"
#include "geom/point.h"
#include "json/declare.h"

namespace osprane::develop::settings {

enum class Upright : std::uint8_t {
  Off,
  // Analyse the photo and choose among the full, vertical and level
  // corrections, or none.
  Auto,
  // Solve the correction from the record's guides.
  Guided,
  Level,
  Vertical,
  Full,
};

struct Geometry {
  Upright upright = Upright::Off;
  // Guide lines (start, end) in normalised coordinates of the lens-corrected
  // image. The record holds any number; the command that sets them keeps four.
  std::vector<std::pair<geom::Point, geom::Point>> guides;
  // The correction an automatic mode found; absent when none was stored.
  std::optional<geom::Homography> upright_transform;
  double vertical = 0.0;
  double horizontal = 0.0;
  double rotate = 0.0;  // degrees, separate from the crop's straighten angle
  double aspect = 0.0;
  double scale = 100.0;  // percent
  double offset_x = 0.0;
  double offset_y = 0.0;
  // Shrink the crop about its centre until it lies inside the corrected picture.
  bool constrain_crop = false;

  friend bool operator==(const Geometry&, const Geometry&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/geometry_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Upright);
OSPRANE_JSON_DECLARE(osprane::develop::settings::Geometry);
