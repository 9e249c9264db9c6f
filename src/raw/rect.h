// A rectangle of whole pixels in raw-image coordinates.
#pragma once

#include <algorithm>
#include <cstddef>

namespace osprane::raw {

struct Rect {
  std::size_t x = 0;  // left column
  std::size_t y = 0;  // top row
  std::size_t width = 0;
  std::size_t height = 0;

  // The part inside (0, 0, w, h): the origin is pulled in to the edge and the
  // size cut to what remains, so a rectangle starting past an edge is empty
  // on that axis.
  constexpr Rect clipped(std::size_t w, std::size_t h) const {
    const std::size_t cx = std::min(x, w);
    const std::size_t cy = std::min(y, h);
    return {cx, cy, std::min(width, w - cx), std::min(height, h - cy)};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace osprane::raw
