// The white balance of a photo: the choice, temperature and tint, and the
// scale on which the two numbers are meant.
#pragma once

#include <cstdint>

#include "json/declare.h"

namespace osprane::develop::settings {

// The kind of white balance. No mode carries numbers of its own; they live
// in WhiteBalance::temp and WhiteBalance::tint.
enum class WbMode : std::uint8_t {
  AsShot,
  Auto,
  Daylight,
  Cloudy,
  Shade,
  Tungsten,
  Fluorescent,
  Flash,
  Custom,
};

enum class WbScale : std::uint8_t {
  // The earlier relative scale; stored settings without a scale render as
  // they always did.
  Legacy,
  // Temperature in kelvin with the matching green-magenta tint.
  Kelvin,
};

struct WhiteBalance {
  WbMode mode = WbMode::AsShot;
  double temp = 6500.0;
  // Negative adds green, positive adds magenta.
  double tint = 0.0;
  WbScale scale = WbScale::Legacy;

  friend bool operator==(const WhiteBalance&, const WhiteBalance&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/white_balance_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::WbMode);
OSPRANE_JSON_DECLARE(osprane::develop::settings::WbScale);
OSPRANE_JSON_DECLARE(osprane::develop::settings::WhiteBalance);
