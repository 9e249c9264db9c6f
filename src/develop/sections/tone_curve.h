// The tone curve section: a parametric curve (four region amounts and three
// split points) and four point curves.
#pragma once

#include <span>
#include <vector>

#include "geom/point.h"
#include "json/declare.h"

namespace osprane::develop::settings {

struct ToneCurve {
  double highlights = 0.0;
  double lights = 0.0;
  double darks = 0.0;
  double shadows = 0.0;
  // Split points in percent of the tonal axis; not kept in order against
  // each other.
  double split_shadows = 25.0;
  double split_mid = 50.0;
  double split_highlights = 75.0;
  // Point curves: x the input and y the output level on 0..1, in stored
  // order. An empty list means no curve for that channel.
  std::vector<geom::Point> master;
  std::vector<geom::Point> red;
  std::vector<geom::Point> green;
  std::vector<geom::Point> blue;
  double refine_saturation = 100.0;

  // True when the list changes nothing: it is empty, or every point lies
  // on the diagonal (|x - y| strictly below 1e-9; a NaN fails). Neither the
  // count, the order nor the range of the points is looked at.
  static bool point_curve_is_identity(std::span<const geom::Point> points);

  friend bool operator==(const ToneCurve&, const ToneCurve&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/tone_curve_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::ToneCurve);
