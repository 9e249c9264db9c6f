// Texture, clarity and dehaze.
#pragma once

namespace osprane::develop::settings {

struct Effects {
  double texture = 0.0;
  double clarity = 0.0;
  double dehaze = 0.0;

  friend bool operator==(const Effects&, const Effects&) = default;
};

}  // namespace osprane::develop::settings
