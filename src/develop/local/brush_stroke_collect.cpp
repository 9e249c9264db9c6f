#include "develop/local/brush_stroke.h"
#include "develop/local/mask.h"

namespace osprane::develop::settings {

std::vector<const BrushStroke*> BrushStroke::collect(std::span<const Mask> masks) {
  std::vector<const BrushStroke*> out;
  for (const Mask& mask : masks) {
    if (!mask.visible) continue;
    for (const MaskComponent& component : mask.components) {
      const auto* brush = component.shape.as<MaskShape::Brush>();
      if (!brush) continue;
      for (const BrushStroke& stroke : brush->strokes) {
        if (stroke.auto_mask) out.push_back(&stroke);
      }
    }
  }
  return out;
}

}  // namespace osprane::develop::settings
