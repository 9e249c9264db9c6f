// Lens blur: carried with the settings, compared and fingerprinted, but not
// rendered.
#pragma once

namespace osprane::develop::settings {

struct LensBlur {
  bool enabled = false;
  double amount = 0.0;
  double focal_distance = 0.0;
  double focal_range = 0.0;

  friend bool operator==(const LensBlur&, const LensBlur&) = default;
};

}  // namespace osprane::develop::settings
