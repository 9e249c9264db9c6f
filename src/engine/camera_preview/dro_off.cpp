#include "engine/camera_preview/dro_off.h"

#include <algorithm>
#include <cmath>

namespace osprane::engine::camera_preview {

CameraLook with_lower_tone(CameraLook look, const CameraTone& reference) {
  const auto& own = look.tone.knots();
  pipeline::tone::Knots lowered = own;
  for (auto& knot : lowered) {
    const float d = reference.apply(knot[0]);
    if (!std::isnan(d)) knot[1] = std::min(knot[1], d);
  }
  // The last segment keeps the look's own slope, scaled by the headroom
  // below white the lowered end keeps; knot 30 is only ever raised.
  const float x30 = own[30][0], y30 = own[30][1], x31 = own[31][0], y31 = own[31][1];
  const float s = std::clamp((y31 - y30) / (x31 - x30), 0.1f, 16.0f);
  const float y31l = lowered[31][1];
  const float e = y31l - std::max(1.0f - y31l, 0.01f) * s / std::max(1.0f - y31, 0.01f) * (x31 - x30);
  float y30l = lowered[30][1];
  if (!std::isnan(e)) y30l = std::max(y30l, e);
  lowered[30][1] = std::min(y30l, y31l);
  const auto curve = CameraTone::from_knots(lowered);
  if (!curve) return look;
  const auto with_chroma = curve->with_chroma(look.tone.chroma());
  if (!with_chroma) return look;
  for (int i = 0; i < 4096; ++i) {
    const float l = 0.18f * std::exp2(24.0f * static_cast<float>(i) / 4095.0f - 14.0f);
    if (with_chroma->apply(l) > look.tone.apply(l) + 0.00001f) return look;
  }
  look.tone = *with_chroma;
  return look;
}

CameraLook with_dro_off_tone(CameraLook look) {
  const auto& reference = pipeline::tone::sony_dro_off_tone();
  if (!reference) return look;
  return with_lower_tone(std::move(look), *reference);
}

}  // namespace osprane::engine::camera_preview
