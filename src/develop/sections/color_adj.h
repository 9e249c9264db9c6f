// The two global colour-intensity sliders.
#pragma once

namespace osprane::develop::settings {

struct ColorAdj {
  double vibrance = 0.0;
  double saturation = 0.0;

  friend bool operator==(const ColorAdj&, const ColorAdj&) = default;
};

}  // namespace osprane::develop::settings
