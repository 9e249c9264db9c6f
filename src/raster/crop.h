// Cutting an axis-aligned rectangle out of an image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "raster/image.h"

namespace osprane::raster {

// The part of a rectangle (left column, top row, width, height) that lies
// inside a W x H image, each axis clamped on its own. A rectangle starting at
// or beyond an edge has size 0 on that axis.
struct CropBox {
  std::size_t x = 0, y = 0, width = 0, height = 0;
};

inline CropBox clamp_crop(std::size_t image_width, std::size_t image_height, std::size_t x, std::size_t y,
                          std::size_t w, std::size_t h) {
  const std::size_t x0 = std::min(x, image_width);
  const std::size_t y0 = std::min(y, image_height);
  return {x0, y0, std::min(w, image_width - x0), std::min(h, image_height - y0)};
}

// A new image of the clamped rectangle; never fails.
template <class P>
Image<P> crop(const Image<P>& image, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  detail::checked_pixel_count(image, "crop");
  const CropBox box = clamp_crop(image.width, image.height, x, y, w, h);
  Image<P> out{PixelList<P>::uninitialized(box.width * box.height), box.width, box.height};
  for (std::size_t j = 0; j < box.height; ++j) {
    const P* from = image.pixels.data() + (box.y + j) * image.width + box.x;
    std::copy(from, from + box.width, out.pixels.data() + j * box.width);
  }
  return out;
}

// As `crop`, consuming the image and reusing its pixel list: rows are moved
// towards the front in increasing order (a row never moves backwards past
// one still to be read), then the list is shortened.
template <class P>
Image<P> into_crop(Image<P>&& image, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  detail::checked_pixel_count(image, "into_crop");
  const CropBox box = clamp_crop(image.width, image.height, x, y, w, h);
  P* data = image.pixels.data();
  for (std::size_t j = 0; j < box.height; ++j) {
    std::memmove(static_cast<void*>(data + j * box.width), data + (box.y + j) * image.width + box.x,
                 box.width * sizeof(P));
  }
  image.pixels.resize(box.width * box.height);
  image.width = box.width;
  image.height = box.height;
  return std::move(image);
}

}  // namespace osprane::raster
