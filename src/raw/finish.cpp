#include "raw/finish.h"

#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "raster/crop.h"
#include "raster/resample.h"
#include "raw/dng/opcode_apply.h"

namespace osprane::raw {

Rect crop_within(const Rect& crop, std::size_t width, std::size_t height) {
  const Rect inside = crop.clipped(width, height);
  if (inside.width == 0 || inside.height == 0) return {0, 0, width, height};
  return inside;
}

Rect develop_crop(const RawImage& image, std::size_t width, std::size_t height) {
  return crop_within(image.crop, width, height);
}

std::size_t aspect_height(float pixel_aspect, std::size_t height) {
  if (!(std::fabs(pixel_aspect - 1.0f) >= kSquarePixelTolerance)) return height;
  const double scaled = std::round(static_cast<double>(pixel_aspect) * static_cast<double>(height));
  return std::max<std::size_t>(base::saturating_cast<std::size_t>(scaled), 1);
}

raster::Image<raster::Rgb> finish_demosaiced(const RawImage& image, raster::Image<raster::Rgb>&& demosaiced) {
  raster::Image<raster::Rgb> out = std::move(demosaiced);
  opcodes::apply_list3(image.opcodes.list3, out);
  const Rect crop = develop_crop(image, out.width, out.height);
  if (crop != Rect{0, 0, out.width, out.height}) {
    out = raster::into_crop(std::move(out), crop.x, crop.y, crop.width, crop.height);
  }
  const std::size_t height = aspect_height(image.pixel_aspect, out.height);
  if (height != out.height) out = raster::resize(out, out.width, height, raster::ResampleFilter::Mitchell);
  return out;
}

}  // namespace osprane::raw
