#include "engine/interchange/crs_masks.h"

namespace osprane::engine::crs_masks {

void refit_radials(json::Value& partial, double from_aspect, double to_aspect) {
  // Masks enter a partial document only through the camera-raw mapping,
  // which does not read local corrections yet: there is nothing to refit.
  (void)partial;
  (void)from_aspect;
  (void)to_aspect;
}

}  // namespace osprane::engine::crs_masks
