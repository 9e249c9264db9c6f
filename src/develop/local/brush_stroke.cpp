#include "develop/local/brush_stroke.h"

#include <cmath>
#include <iterator>

namespace osprane::develop::settings {

float BrushStroke::pressure_at(std::size_t index) const {
  if (pressure.empty()) return 1.0f;
  const float p = index < pressure.size() ? pressure[index] : pressure.back();
  if (std::isnan(p)) return 1.0f;
  if (p < 0.0f) return 0.0f;
  if (p > 1.0f) return 1.0f;
  return p;
}

void append_strokes(std::vector<BrushStroke>& to, std::vector<BrushStroke>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

}  // namespace osprane::develop::settings
