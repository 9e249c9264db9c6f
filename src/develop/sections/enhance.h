// AI enhancement: the denoise amount with its explicit switch, and two
// switches carried with the settings.
#pragma once

#include <optional>

#include "json/declare.h"

namespace osprane::develop::settings {

struct Enhance {
  double denoise = 0.0;  // 0 to 100 on the control
  // Absent: AI denoise is on exactly when denoise is above 0. Absent is a
  // state of its own, unequal to false.
  std::optional<bool> denoise_on;
  bool raw_details = false;
  bool super_resolution = false;

  friend bool operator==(const Enhance&, const Enhance&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/enhance_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Enhance);
