// The colour space of the display a render is shown on, made from the
// matrix that the display-profile reader derives from the monitor's ICC
// profile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "color/perceptual.h"
#include "color/spaces.h"

namespace osprane::pipeline::output {

struct DisplaySpace {
  std::uint64_t profile_hash = 0;  // identifies the display profile
  color::Mat3F from_working{};     // linear Rec.2020 to the display's linear RGB
  color::Mat3F to_working{};       // the display's linear RGB to linear Rec.2020
  std::array<float, 3> luma{};     // luminance weights of the display's RGB

  // From the display-RGB-to-working matrix; nothing when it is singular, not
  // finite, or its white does not have luminance 1 (within 0.001).
  static std::optional<DisplaySpace> from_matrix(const color::Mat3& to_working, std::uint64_t profile_hash);

  friend bool operator==(const DisplaySpace&, const DisplaySpace&) = default;
};

}  // namespace osprane::pipeline::output
