// Row walks for the demosaicing kernels: each pixel is handed a reader of
// its neighbourhood, a direct one where the whole neighbourhood lies inside
// the image and a mirrored one in the border band. Both read the same
// values (mirroring leaves positions inside the image alone), so a kernel
// written once against the reader serves both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raw/develop/mosaic.h"

namespace osprane::raw::demosaic {

// Pattern colours around every cell for offsets up to kReach each way, so
// that interior reads need no modulo.
class ColourWindow {
 public:
  static constexpr int kReach = 2;

  explicit ColourWindow(const Cfa& cfa)
      : width_(static_cast<int>(cfa.width) + 2 * kReach), pattern_width_(cfa.width), pattern_height_(cfa.height) {
    const int height = static_cast<int>(cfa.height) + 2 * kReach;
    cells_.resize(static_cast<std::size_t>(width_ * height));
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width_; ++c)
        cells_[static_cast<std::size_t>(r * width_ + c)] =
            cfa.color_at(static_cast<std::size_t>(c - kReach + 2 * kReach * static_cast<int>(cfa.width)),
                         static_cast<std::size_t>(r - kReach + 2 * kReach * static_cast<int>(cfa.height)));
  }
  // The colours of the cell at pattern column cx and row cy; index it with
  // at(dx, dy) for |dx|, |dy| <= kReach.
  const std::uint8_t* centre(std::size_t cx, std::size_t cy) const {
    return cells_.data() + (static_cast<int>(cy) + kReach) * width_ + static_cast<int>(cx) + kReach;
  }
  int stride() const { return width_; }
  std::size_t pattern_width() const { return pattern_width_; }
  std::size_t pattern_height() const { return pattern_height_; }

 private:
  std::vector<std::uint8_t> cells_;
  int width_;
  std::size_t pattern_width_;
  std::size_t pattern_height_;
};

// A pixel whose neighbourhood lies inside the image.
struct DirectReader {
  const float* sample;  // the pixel's sample
  const float* plane;   // the pixel's value in a second plane, or null
  const std::uint8_t* colour;
  std::ptrdiff_t stride;
  int colour_stride;

  float s(int dx, int dy) const { return sample[dy * stride + dx]; }
  float g(int dx, int dy) const { return plane[dy * stride + dx]; }
  std::uint8_t col(int dx, int dy) const { return colour[dy * colour_stride + dx]; }
};

// A pixel of the border band: every read goes through the mirror rule.
struct MirroredReader {
  const Mosaic& mosaic;
  const float* plane;
  std::ptrdiff_t x;
  std::ptrdiff_t y;

  float s(int dx, int dy) const { return mosaic.sample(x + dx, y + dy); }
  float g(int dx, int dy) const {
    return plane[mirror(y + dy, mosaic.height) * mosaic.width + mirror(x + dx, mosaic.width)];
  }
  std::uint8_t col(int dx, int dy) const { return mosaic.color(x + dx, y + dy); }
};

// Calls f(x, reader) for every pixel of row y, with a DirectReader where the
// pixel lies at least `reach` (at most ColourWindow::kReach) pixels inside
// every edge and a MirroredReader elsewhere. `plane` is the second plane
// the readers' g() reads, width x height values, or null.
template <class F>
void for_each_pixel(const Mosaic& m, const ColourWindow& colours, const float* plane, std::size_t y,
                    std::size_t reach, F&& f) {
  const std::size_t w = m.width;
  const std::size_t h = m.height;
  const bool interior_row = y >= reach && y + reach < h;
  const std::size_t first = interior_row ? std::min(reach, w) : w;
  const std::size_t last = interior_row && w > reach ? w - reach : first;
  auto mirrored = [&](std::size_t x) {
    f(x, MirroredReader{m, plane, static_cast<std::ptrdiff_t>(x), static_cast<std::ptrdiff_t>(y)});
  };
  for (std::size_t x = 0; x < first; ++x) mirrored(x);
  if (first < last) {
    const std::size_t pw = colours.pattern_width();
    const std::size_t cy = y % colours.pattern_height();
    std::size_t cx = first % pw;
    DirectReader reader{m.samples.data() + y * w, plane ? plane + y * w : nullptr, nullptr,
                        static_cast<std::ptrdiff_t>(w), colours.stride()};
    for (std::size_t x = first; x < last; ++x) {
      reader.colour = colours.centre(cx, cy);
      const DirectReader at{reader.sample + x, reader.plane ? reader.plane + x : nullptr, reader.colour,
                            reader.stride, reader.colour_stride};
      f(x, at);
      if (++cx == pw) cx = 0;
    }
  }
  for (std::size_t x = std::max(first, last); x < w; ++x) mirrored(x);
}

}  // namespace osprane::raw::demosaic
