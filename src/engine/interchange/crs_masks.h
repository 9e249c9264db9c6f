// Camera-raw local corrections as the program's masks.
#pragma once

#include "json/value.h"

namespace osprane::engine::crs_masks {

// Rescales the radial-gradient mask shapes of a partial develop-settings
// document, placed for a width-to-height ratio of `from_aspect`, to a photo
// whose ratio is `to_aspect`. Documents without masks are left as they are.
void refit_radials(json::Value& partial, double from_aspect, double to_aspect);

}  // namespace osprane::engine::crs_masks
