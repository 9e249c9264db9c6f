// One imported 3-D LUT colour profile of the library.
#pragma once

#include <string>

#include "json/declare.h"

namespace osprane::engine::profiles {

struct LutProfile {
  // "lut:" and a slug; unique within the library's list.
  std::string id;
  std::string name;
  std::string group;
  // The kept copy of the .cube text, read back when the library opens.
  std::string file;
  friend bool operator==(const LutProfile&, const LutProfile&) = default;
};

}  // namespace osprane::engine::profiles

OSPRANE_JSON_DECLARE(osprane::engine::profiles::LutProfile);
