// One retouching spot: what it does, where it lies, how large, soft and
// strong it is, and optionally where its pixels come from.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "geom/point.h"
#include "json/declare.h"

namespace osprane::develop::settings {

enum class SpotMode : std::uint8_t {
  Remove,  // source pixels, tone-corrected toward the surroundings
  Heal,    // drawn as Remove; the dust finder creates these
  Clone,   // source pixels as they are
  Fill,    // synthesised from the surroundings; no source
};

struct Spot {
  SpotMode mode = SpotMode::Remove;
  // Normalised photo coordinates; the spot covers every pixel within its
  // radius of any point.
  std::vector<geom::Point> points;
  double size = 0.02;      // radius as a fraction of the longer side
  double feather = 50.0;   // percent
  double opacity = 100.0;  // percent
  // Displacement to the area supplying the pixels; absent lets the renderer
  // choose.
  std::optional<geom::Point> source_offset;

  friend bool operator==(const Spot&, const Spot&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/local/spot_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::SpotMode);
OSPRANE_JSON_DECLARE(osprane::develop::settings::Spot);
