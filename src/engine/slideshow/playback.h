// How a slideshow plays: slide and fade durations, the colour a fade
// passes through, order, repetition and preparing slides ahead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "json/declare.h"

namespace osprane::engine::slideshow {

struct PlaybackSettings {
  double slide_duration = 4.0;  // seconds
  double fade_duration = 1.0;   // seconds; 0 is a hard cut
  // None: the slides dissolve into each other directly.
  std::optional<std::array<std::uint8_t, 3>> fade_color;
  bool random_order = false;
  bool repeat = true;
  bool prepare_previews = true;

  // Durations brought into their ranges: a slide 0.5..120 s (4 when not
  // finite), a fade 0..10 s (1 when not finite) and never longer than the
  // slide.
  PlaybackSettings clamped() const;

  friend bool operator==(const PlaybackSettings&, const PlaybackSettings&) = default;
};

}  // namespace osprane::engine::slideshow

OSPRANE_JSON_DECLARE(osprane::engine::slideshow::PlaybackSettings);
