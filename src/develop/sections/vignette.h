// The post-crop vignette and the ways its darkening is applied.
#pragma once

#include <cstdint>

#include "json/declare.h"

namespace osprane::develop::settings {

enum class VignetteStyle : std::uint8_t {
  // Darkening that spares bright pixels by Vignette::highlights.
  HighlightPriority,
  ColorPriority,
  PaintOverlay,
};

struct Vignette {
  // Below 0 darkens the outer part of the frame, above 0 lightens it.
  double amount = 0.0;
  double midpoint = 50.0;
  // -100 follows the frame's proportions, 100 is a circle.
  double roundness = 0.0;
  double feather = 50.0;
  double highlights = 0.0;
  VignetteStyle style = VignetteStyle::HighlightPriority;

  friend bool operator==(const Vignette&, const Vignette&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/vignette_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::VignetteStyle);
OSPRANE_JSON_DECLARE(osprane::develop::settings::Vignette);
