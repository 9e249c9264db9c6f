// One eye marked for red-eye or pet-eye correction.
#pragma once

#include <optional>

#include "geom/point.h"
#include "json/declare.h"

namespace osprane::develop::settings {

struct RedEye {
  geom::Point center;   // normalised photo coordinates
  double rx = 0.0;      // ellipse radii as fractions of the longer side
  double ry = 0.0;
  double pupil_size = 0.0;  // 0..100; 50 keeps the size found
  double darken = 0.0;      // 0..100
  bool pet = false;         // find the pupil by brightness; catchlight allowed
  // Offset of an artificial catchlight from the pupil's centre, in pupil
  // radii; used only for pets.
  std::optional<geom::Point> catchlight;

  friend bool operator==(const RedEye&, const RedEye&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/local/red_eye_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::RedEye);
