// Resampling float images: separable resizing with four filters, fitting
// into a box, halving, and the per-axis weights they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/image.h"

namespace osprane::raster {

enum class ResampleFilter : std::uint8_t { Box, Triangle, Mitchell, Lanczos3 };

// The taps of one output sample: consecutive source samples from `first` on.
// Weights sum to 1 up to rounding (unless empty); zero weights at either end
// are kept, and Mitchell and Lanczos3 taps may be negative.
struct WeightEntry {
  std::size_t first = 0;
  std::vector<float> weights;
  friend bool operator==(const WeightEntry&, const WeightEntry&) = default;
};

// One entry per output sample of an axis resampled from `source` to
// `output` samples. Output sample i is centred on (i + 0.5) * source / output
// in source coordinates, so the outer edges coincide; when shrinking the
// kernel is stretched by the ratio. Taps outside the source are dropped and
// the rest renormalised. The GPU back end builds its tap tables from this.
std::vector<WeightEntry> weights(std::size_t source, std::size_t output, ResampleFilter filter);

// A new image of width x height (each raised to at least 1): a horizontal
// pass then a vertical pass, each summing from zero in tap order. The same
// size gives an exact copy. Values are not clamped (ringing passes through).
// Built for float, Rgb and Rgba pixels; channels are filtered alike.
template <class P>
Image<P> resize(const Image<P>& image, std::size_t width, std::size_t height, ResampleFilter filter);

// Scaled to fit inside the box with the aspect ratio kept, never enlarged.
template <class P>
Image<P> fit(const Image<P>& image, std::size_t box_width, std::size_t box_height, ResampleFilter filter);

// Half the size, rounded up, by 2 x 2 means; an odd last row or column is
// averaged with itself. An image without pixels gives one zero pixel.
Image<float> half(const Image<float>& image);

}  // namespace osprane::raster
