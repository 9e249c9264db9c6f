#pragma once
// The sky most scenes share: a zenith-to-horizon gradient, the sun's glow
// and disc, noise clouds lit from the sun, and point stars.

#include <cstdint>

#include "scenes/rgb.h"

namespace osprane::scenes {

// Colours are linear; positions are scene coordinates (u from 0 at the
// left to the aspect ratio at the right, v from 0 at the top to 1 at the
// bottom).
struct SkyParams {
  float sun_x = 0.0f;
  float sun_y = 0.0f;
  Rgb zenith;
  Rgb horizon;
  float horizon_y = 0.0f;
  Rgb sun;
  float disc = 0.0f;     // brightness factor of the sun disc; 0 draws none
  float glow = 0.0f;     // strength of the glow around the sun
  float clouds = 0.0f;   // cloud cover from 0 (none) upwards
  Rgb cloud;             // the clouds' shadowed body
  float stars = 0.0f;    // star brightness; 0 draws none
};

namespace paint {

// The sky colour at (u, v).
void sky(Rgb& out, std::uint32_t seed, SkyParams const& sky, float u, float v);

}  // namespace paint
}  // namespace osprane::scenes
