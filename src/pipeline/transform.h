// The manual perspective sliders as one projective map, and the change of
// coordinate unit that the automatic upright solver uses.
//
// Maps act on centred coordinates: a pixel point p of a w × h image becomes
// (p − (w/2, h/2)) / (max(w, h)/2), so the longer side spans −1 to 1, x to
// the right and y down.
#pragma once

#include "geom/homography.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline::transform {

// The keystone (vertical, horizontal), rotation, aspect, scale and offset
// of the settings' geometry record as one map from lens-corrected to
// transformed centred coordinates: keystone first, offset last. Exactly the
// identity when every slider is neutral.
geom::Homography manual(const develop::settings::DevelopSettings& settings);

// S · h · S⁻¹ with S = diag(s, s, 1): the same map expressed in a unit s
// times larger.
geom::Homography rotation_homography(const geom::Homography& h, double s);

// Moves the map so that it keeps the centre (0, 0) in place and scales it so
// that the area around the centre is kept (Jacobian 1 by finite differences
// of 1e-4). A map whose local area is not above 1e-12 is only re-centred.
geom::Homography centred_area_kept(const geom::Homography& h);

}  // namespace osprane::pipeline::transform
