#include "codecs/convert.h"

#include <limits>

namespace osprane::codecs::convert {

std::size_t Raw::colour_channels() const {
  switch (layout) {
    case SampleLayout::Gray:
      return 1;
    case SampleLayout::Rgb:
      return 3;
    case SampleLayout::Cmyk:
      return 4;
  }
  return 3;
}

std::size_t Raw::stride() const { return colour_channels() + (has_alpha ? 1 : 0); }

std::uint64_t pixel_count(std::uint64_t width, std::uint64_t height) {
  std::uint64_t n;
  if (__builtin_mul_overflow(width, height, &n)) return std::numeric_limits<std::uint64_t>::max();
  return n;
}

Result<void> check_size(Format format, std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
  if (width == 0 || height == 0) return std::unexpected(Error::malformed(format, "zero dimension"));
  if (pixel_count(width, height) > max_pixels) return std::unexpected(Error::too_large(width, height));
  return {};
}

}  // namespace osprane::codecs::convert
