// Turning an image into one of the eight EXIF orientations by moving whole
// pixels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "geom/orientation.h"
#include "raster/image.h"

namespace osprane::raster {

namespace detail {

// Result pixel (x, y) of a turn that swaps the axes is source (u, v) with
// u = y or W - 1 - y and v = x or H - 1 - x. Walked in square blocks so that
// neither image is read or written down long columns.
template <class P>
Image<P> swapped_axes(const Image<P>& source, bool mirror_u, bool mirror_v) {
  constexpr std::size_t BLOCK = 32;
  const std::size_t w = source.width, h = source.height;
  Image<P> out{PixelList<P>::uninitialized(w * h), h, w};
  const P* in = source.pixels.data();
  P* dst = out.pixels.data();
  for (std::size_t y0 = 0; y0 < w; y0 += BLOCK) {
    const std::size_t y1 = std::min(y0 + BLOCK, w);
    for (std::size_t x0 = 0; x0 < h; x0 += BLOCK) {
      const std::size_t x1 = std::min(x0 + BLOCK, h);
      for (std::size_t y = y0; y < y1; ++y) {
        const std::size_t u = mirror_u ? w - 1 - y : y;
        for (std::size_t x = x0; x < x1; ++x) {
          const std::size_t v = mirror_v ? h - 1 - x : x;
          dst[y * h + x] = in[v * w + u];
        }
      }
    }
  }
  return out;
}

// Result pixel (x, y) is source (x or W - 1 - x, y or H - 1 - y).
template <class P>
Image<P> same_axes(const Image<P>& source, bool mirror_x, bool mirror_y) {
  const std::size_t w = source.width, h = source.height;
  Image<P> out{PixelList<P>::uninitialized(w * h), w, h};
  for (std::size_t y = 0; y < h; ++y) {
    const P* in = source.pixels.data() + (mirror_y ? h - 1 - y : y) * w;
    P* dst = out.pixels.data() + y * w;
    if (mirror_x)
      std::reverse_copy(in, in + w, dst);
    else
      std::copy(in, in + w, dst);
  }
  return out;
}

}  // namespace detail

// A new image showing the source as displayed with the orientation; the four
// orientations that turn by a quarter swap width and height. Runs on the
// calling thread.
template <class P>
Image<P> oriented(const Image<P>& image, geom::Orientation orientation) {
  detail::checked_pixel_count(image, "oriented");
  using geom::Orientation;
  switch (orientation) {
    case Orientation::Normal: return detail::same_axes(image, false, false);
    case Orientation::FlipH: return detail::same_axes(image, true, false);
    case Orientation::Rotate180: return detail::same_axes(image, true, true);
    case Orientation::FlipV: return detail::same_axes(image, false, true);
    case Orientation::Transpose: return detail::swapped_axes(image, false, false);
    case Orientation::Rotate90: return detail::swapped_axes(image, false, true);
    case Orientation::Transverse: return detail::swapped_axes(image, true, true);
    case Orientation::Rotate270: return detail::swapped_axes(image, true, false);
  }
  base::contract_fail("oriented: not an orientation");
}

// As `oriented`, consuming the image: `Normal` hands the very image back
// without touching a pixel.
template <class P>
Image<P> into_oriented(Image<P>&& image, geom::Orientation orientation) {
  if (orientation == geom::Orientation::Normal) return std::move(image);
  Image<P> turned = oriented(image, orientation);
  image = Image<P>{};
  return turned;
}

// A quarter turn clockwise: H wide and W high, pixel (x, y) = source (y, H - 1 - x).
template <class P>
Image<P> rotate_cw(const Image<P>& image) {
  return oriented(image, geom::Orientation::Rotate90);
}

}  // namespace osprane::raster
