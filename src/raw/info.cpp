#include "raw/info.h"

#include "raw/finish.h"
#include "raw/raw_image.h"

namespace osprane::raw {
namespace {

template <class Image>
RawInfo summary(Image&& image) {
  RawInfo out;
  out.color = std::forward<Image>(image).color;
  out.metadata = std::forward<Image>(image).metadata;
  out.lens = std::forward<Image>(image).lens;
  out.opcodes = std::forward<Image>(image).opcodes;
  out.cfa = std::forward<Image>(image).cfa;
  out.as_shot_wb = image.as_shot_wb;
  out.width = image.width;
  out.height = image.height;
  out.samples_per_pixel = image.samples_per_pixel;
  out.active_area = image.active_area;
  out.crop = image.crop;
  out.bits_per_sample = image.bits_per_sample;
  out.pixel_aspect = image.pixel_aspect;
  out.orientation = image.orientation;
  out.format = image.format;
  return out;
}

}  // namespace

std::pair<std::size_t, std::size_t> RawInfo::developed_size() const {
  const Rect cropped = crop_within(crop, active_area.width, active_area.height);
  return {cropped.width, aspect_height(pixel_aspect, cropped.height)};
}

RawInfo info(const RawImage& image) { return summary(image); }

RawInfo into_info(RawImage&& image) {
  RawInfo out = summary(std::move(image));
  image.data = RawData();
  return out;
}

}  // namespace osprane::raw
