// A look fitted to a preview that the camera's dynamic-range optimiser
// brightened, lowered onto the camera's plain global tone wherever that is
// darker.
#pragma once

#include "engine/camera_preview/look.h"

namespace osprane::engine::camera_preview {

// The look with its curve lowered to the built-in optimiser-off curve, or
// unchanged when the lowered curve is refused. Matrix and table never change.
CameraLook with_dro_off_tone(CameraLook look);

// The same with the reference curve given (tests).
CameraLook with_lower_tone(CameraLook look, const CameraTone& reference);

}  // namespace osprane::engine::camera_preview
