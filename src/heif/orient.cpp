#include "heif/orient.h"

#include <algorithm>
#include <utility>

namespace osprane::heif::orient {
namespace {

constexpr std::string_view kImpossible = "clap selects an impossible rectangle";

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Copies whole pixels: out(x', y') = in(source(x', y')).
template <class Source>
Samples remap(const Samples& in, std::uint32_t width, std::uint32_t height, Source&& source) {
  Samples out;
  out.width = width;
  out.height = height;
  out.channels = in.channels;
  out.data.assign(std::size_t{width} * height * in.channels, 0);
  const std::size_t c = in.channels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto [sx, sy] = source(x, y);
      const std::size_t from = (std::size_t{sy} * in.width + sx) * c;
      const std::size_t to = (std::size_t{y} * width + x) * c;
      std::copy_n(in.data.begin() + from, c, out.data.begin() + to);
    }
  }
  return out;
}

}  // namespace

Result<CropRect> crop_rect(std::uint32_t width, std::uint32_t height, const CleanAperture& clap) {
  const auto fail = [] { return std::unexpected(Error::malformed(kImpossible)); };
  if (clap.width_d == 0 || clap.height_d == 0) return fail();
  const std::uint32_t cw = clap.width_n / clap.width_d;
  const std::uint32_t ch = clap.height_n / clap.height_d;
  if (clap.width_d > clap.width_n || clap.height_d > clap.height_n || cw > width || ch > height) return fail();
  if (clap.horizontal_offset_d == 0 || clap.vertical_offset_d == 0) return fail();
  const std::int64_t hq = floor_div(2 * std::int64_t{clap.horizontal_offset_n}, clap.horizontal_offset_d);
  const std::int64_t vq = floor_div(2 * std::int64_t{clap.vertical_offset_n}, clap.vertical_offset_d);
  const std::int64_t x = floor_div(std::int64_t{width} - cw + hq, 2);
  const std::int64_t y = floor_div(std::int64_t{height} - ch + vq + 1, 2);
  if (x < 0 || y < 0 || x + cw > width || y + ch > height) return fail();
  return CropRect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), cw, ch};
}

namespace {

// The size after each step; stops at the first crop starting on an odd
// column or row when asked to.
struct Walk {
  Size size;
  bool odd = false;
};
Result<Walk> walk(Size size, std::span<const TransformStep> steps, bool stop_at_odd) {
  for (const auto& step : steps) {
    if (const auto* rotate = std::get_if<Rotate>(&step)) {
      if (rotate->angle == 1 || rotate->angle == 3) std::swap(size.width, size.height);
    } else if (const auto* clap = std::get_if<CleanAperture>(&step)) {
      const auto rect = crop_rect(size.width, size.height, *clap);
      if (!rect) return std::unexpected(rect.error());
      if (stop_at_odd && ((rect->x & 1) || (rect->y & 1))) return Walk{size, true};
      size = {rect->width, rect->height};
    }
  }
  return Walk{size, false};
}

}  // namespace

Result<bool> odd_crop(std::uint32_t width, std::uint32_t height, std::span<const TransformStep> steps) {
  const auto result = walk({width, height}, steps, true);
  if (!result) return std::unexpected(result.error());
  return result->odd;
}

Result<Size> transformed_size(Size size, std::span<const TransformStep> steps) {
  const auto result = walk(size, steps, false);
  if (!result) return std::unexpected(result.error());
  return result->size;
}

Result<Samples> apply(Samples image, std::span<const TransformStep> steps) {
  using Point = std::pair<std::uint32_t, std::uint32_t>;
  for (const auto& step : steps) {
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    if (const auto* clap = std::get_if<CleanAperture>(&step)) {
      const auto rect = crop_rect(w, h, *clap);
      if (!rect) return std::unexpected(rect.error());
      image = remap(image, rect->width, rect->height,
                    [&](std::uint32_t x, std::uint32_t y) { return Point{rect->x + x, rect->y + y}; });
    } else if (const auto* rotate = std::get_if<Rotate>(&step)) {
      switch (rotate->angle & 3) {
        case 0: break;
        case 1:
          image = remap(image, h, w, [&](std::uint32_t x, std::uint32_t y) { return Point{w - 1 - y, x}; });
          break;
        case 2:
          image = remap(image, w, h, [&](std::uint32_t x, std::uint32_t y) { return Point{w - 1 - x, h - 1 - y}; });
          break;
        case 3:
          image = remap(image, h, w, [&](std::uint32_t x, std::uint32_t y) { return Point{y, h - 1 - x}; });
          break;
      }
    } else if (const auto* mirror = std::get_if<Mirror>(&step)) {
      if (mirror->axis == 0)
        image = remap(image, w, h, [&](std::uint32_t x, std::uint32_t y) { return Point{x, h - 1 - y}; });
      else
        image = remap(image, w, h, [&](std::uint32_t x, std::uint32_t y) { return Point{w - 1 - x, y}; });
    }
  }
  return image;
}

}  // namespace osprane::heif::orient
