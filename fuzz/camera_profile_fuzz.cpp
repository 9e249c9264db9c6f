// Stored camera-look files: any bytes either refused with a message or read
// into a usable look.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/camera_profiles/camera_profiles.h"

using namespace osprane::engine::camera_profiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto profile = parse(std::span<const std::uint8_t>(data, size), "fuzz");
  if (!profile) {
    if (profile.error().empty()) __builtin_trap();
    return 0;
  }
  if (!usable(*profile)) __builtin_trap();
  for (const auto& row : profile->matrix)
    for (double v : row)
      if (!std::isfinite(v) || std::abs(v) >= 8.0) __builtin_trap();
  if (profile->hue_sat) {
    const auto& t = *profile->hue_sat;
    if (t.data.size() != t.hue_divisions * t.sat_divisions * t.val_divisions) __builtin_trap();
    // A table read from a file must be safe to apply.
    const auto out = t.apply({0.4f, 0.2f, 0.1f});
    (void)out;
  }
  return 0;
}
