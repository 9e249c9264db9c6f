#pragma once
// What every scene painter receives besides the point it paints.

#include <cstdint>

namespace osprane::scenes {

struct PaintContext {
  std::uint32_t seed = 0;  // every random choice of the scene derives from it
  float aspect = 1.0f;     // picture width over height: u runs from 0 to it
};

}  // namespace osprane::scenes
