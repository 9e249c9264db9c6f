// The camera's white-balance multipliers at five fixed colour temperatures,
// as some Sony files carry them; the white-balance code places a photo's
// as-shot multipliers between them. The presets are plain values (nothing on
// the heap), so colour data holding them copies cheaply.
#pragma once

#include <array>

namespace osprane::raw::kelvin_presets {

struct KelvinPreset {
  float temperature = 0.0f;            // kelvin
  std::array<float, 3> ratios{};       // red/green, 1, blue/green
  friend bool operator==(const KelvinPreset&, const KelvinPreset&) = default;
};

// Five presets in strictly increasing temperature, with ln(red/green)
// strictly rising and ln(blue/green) strictly falling from one to the next;
// whoever fills them establishes that order.
struct KelvinPresets {
  static constexpr std::size_t kCount = 5;
  std::array<KelvinPreset, kCount> presets{};
  friend bool operator==(const KelvinPresets&, const KelvinPresets&) = default;
};

}  // namespace osprane::raw::kelvin_presets
