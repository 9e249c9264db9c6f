// A named shape for the four point curves (master, red, green, blue); an
// empty point list is the identity curve.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "json/declare.h"

namespace osprane::engine::curves {

using CurvePoints = std::vector<std::array<double, 2>>;

struct CurvePreset {
  std::string name;
  CurvePoints master;
  CurvePoints red;
  CurvePoints green;
  CurvePoints blue;
  bool builtin = false;
  friend bool operator==(const CurvePreset&, const CurvePreset&) = default;
};

}  // namespace osprane::engine::curves

OSPRANE_JSON_DECLARE(osprane::engine::curves::CurvePreset);
