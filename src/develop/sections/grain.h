// Film grain.
#pragma once

#include <cstdint>

#include "json/declare.h"

namespace osprane::develop::settings {

struct Grain {
  double amount = 0.0;
  double size = 25.0;
  // Weight of the second, finer layer of grain noise.
  double roughness = 50.0;
  // Keys the grain pattern: equal seeds give the same grain in the same place.
  std::uint32_t seed = 0;

  friend bool operator==(const Grain&, const Grain&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/grain_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Grain);
