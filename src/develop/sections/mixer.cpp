#include "develop/sections/mixer.h"

#include <initializer_list>

namespace osprane::develop::settings {

bool Mixer::is_neutral() const {
  for (const Hsl* band : {&red, &orange, &yellow, &green, &aqua, &blue, &purple, &magenta}) {
    if (!(band->hue == 0.0) || !(band->sat == 0.0) || !(band->lum == 0.0)) return false;
  }
  return true;
}

}  // namespace osprane::develop::settings
