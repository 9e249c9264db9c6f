#include "engine/slideshow/playback.h"

#include <algorithm>
#include <cmath>

#include "json/record.h"

namespace osprane::engine::slideshow {

PlaybackSettings PlaybackSettings::clamped() const {
  PlaybackSettings out = *this;
  out.slide_duration = std::isfinite(slide_duration) ? std::clamp(slide_duration, 0.5, 120.0) : 4.0;
  out.fade_duration = std::isfinite(fade_duration) ? std::clamp(fade_duration, 0.0, 10.0) : 1.0;
  out.fade_duration = std::min(out.fade_duration, out.slide_duration);
  return out;
}

}  // namespace osprane::engine::slideshow

namespace osprane::json {

// The stored form: keys in field order, the fade colour as [r, g, b].
template <>
struct Describe<engine::slideshow::PlaybackSettings> {
  using T = engine::slideshow::PlaybackSettings;
  static constexpr std::string_view name = "PlaybackSettings";
  static constexpr auto fields = std::make_tuple(
      field("slideDuration", &T::slide_duration), field("fadeDuration", &T::fade_duration),
      field("fadeColor", &T::fade_color), field("randomOrder", &T::random_order), field("repeat", &T::repeat),
      field("preparePreviews", &T::prepare_previews));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::slideshow::PlaybackSettings);
