// The camera's white-balance multipliers at five fixed colour temperatures,
// as some Sony files carry them; the white-balance code places a photo's
// as-shot multipliers between them to find the as-shot temperature and
// tint. The presets are plain values (nothing on the heap), so colour data
// holding them copies cheaply.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "color/spaces.h"

namespace osprane::raw {
struct ColorData;
}

namespace osprane::raw::kelvin_presets {

struct KelvinPreset {
  float temperature = 0.0f;            // kelvin
  std::array<float, 3> ratios{};       // red/green, 1, blue/green
  friend bool operator==(const KelvinPreset&, const KelvinPreset&) = default;
};

// One camera preset as read from the file: a temperature and the red,
// green and blue multipliers.
struct Entry {
  float temperature = 0.0f;
  std::array<float, 3> multipliers{};
};

struct TempTint {
  double temperature = 0.0;  // kelvin, 2000 to 50000
  double tint = 0.0;         // -150 to 150
  friend bool operator==(const TempTint&, const TempTint&) = default;
};

// Five presets in strictly increasing temperature, with ln(red/green)
// strictly rising and ln(blue/green) strictly falling from one to the next.
struct KelvinPresets {
  static constexpr std::size_t kCount = 5;
  std::array<KelvinPreset, kCount> presets{};

  // The presets of five entries, or nothing unless every temperature and
  // multiplier is positive and finite and the order above holds.
  static std::optional<KelvinPresets> make(const std::array<Entry, kCount>& entries);

  // The temperature and tint of as-shot multipliers: the nearest of the
  // four segments joining the presets in the plane (ln(r/g), ln(b/g)), the
  // first and last extended beyond their ends; mired clamped to [20, 500],
  // tint to [-150, 150]. Nothing unless all three are positive and finite.
  std::optional<TempTint> temp_tint(const std::array<float, 3>& multipliers) const;

  friend bool operator==(const KelvinPresets&, const KelvinPresets&) = default;
};

// The as-shot white point from the colour data's presets and the as-shot
// multipliers; nothing without either.
std::optional<color::Xy> as_shot_white(const ColorData& data, const std::optional<std::array<float, 3>>& multipliers);

// The Sony models whose white balance the presets express in kelvin. The
// make, when given, must be Sony; the model may start with "SONY " or
// "Sony "; letter case does not matter.
bool covers(std::optional<std::string_view> make, std::string_view model);

// The same for a camera name: the make up to the first white space, the
// model after it (a name without white space is a model alone).
bool covers_camera(std::string_view name);

}  // namespace osprane::raw::kelvin_presets
