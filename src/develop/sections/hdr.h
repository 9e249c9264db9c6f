// HDR output: whether the photo is edited for HDR, its headroom, and the
// offsets from which its SDR rendition is derived.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct Hdr {
  bool enabled = false;
  // Headroom in stops above SDR white.
  double max_ev = 3.0;
  // Offsets of the SDR rendition: sdr_brightness / 100 stops onto the
  // exposure, the others onto the light section's sliders and the clarity.
  double sdr_brightness = 0.0;
  double sdr_contrast = 0.0;
  double sdr_highlights = 0.0;
  double sdr_shadows = 0.0;
  double sdr_whites = 0.0;
  double sdr_clarity = 0.0;

  // True when the record holds its defaults under IEEE comparison (-0 counts
  // as 0, a NaN makes it false). The develop settings leave out a default
  // HDR section.
  bool is_default() const;

  // The linear output peak for the tone map: 1 when off, else 2 to the
  // headroom clamped to 0..5 (a non-finite headroom counts as 3), in single
  // precision. Always within 1..32.
  float peak() const;

  friend bool operator==(const Hdr&, const Hdr&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/hdr_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Hdr);
