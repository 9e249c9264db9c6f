#include "develop/sections/color_grading.h"

#include <initializer_list>

namespace osprane::develop::settings {

bool ColorGrading::is_neutral() const {
  for (const Wheel* wheel : {&shadows, &midtones, &highlights, &global}) {
    if (!(wheel->sat == 0.0) || !(wheel->lum == 0.0)) return false;
  }
  return true;
}

}  // namespace osprane::develop::settings
