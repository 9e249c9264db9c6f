// The built-in profiles: each look ("qv.vivid", "qv.film.warm-print", ...)
// is a set of ordinary develop adjustments added to the photo's own, scaled
// by the profile amount. "qv.color", imported LUT profiles and unknown ids
// render the settings as they are.
#pragma once

#include <string_view>
#include <vector>

#include "develop/settings.h"
#include "geom/point.h"

namespace osprane::pipeline::profiles {

// The settings the pipeline renders: the input borrowed when no look
// applies (basic profile, unknown id, amount 0 or below), otherwise an owned
// copy with the look's changes at X = amount / 100 (at most 2) added.
develop::settings::SettingsView effective(const develop::settings::DevelopSettings& settings);

// Lifts the black point to lift * x (at most 0.45) and lowers the white
// point to 1 - (1 - top) * x (at least 0.55) by squeezing every point's y.
// A curve of fewer than two points is first replaced by the identity.
void fade(std::vector<geom::Point>& curve, double lift, double top, double x);

// Adds the look's colour vector (hue in degrees, saturation sat * x) to the
// wheel's own (hue, sat) vector and the luminance lum * x to its luminance.
void wheel(develop::settings::Wheel& wheel, double hue, double sat, double lum, double x);

// Whether an id names one of the built-in looks ("qv.color" does not).
bool is_look(std::string_view id);

}  // namespace osprane::pipeline::profiles
