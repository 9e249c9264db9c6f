#include "raw/info.h"

#include "raw/finish.h"
#include "raw/raw_image.h"

namespace osprane::raw {

std::pair<std::size_t, std::size_t> RawInfo::developed_size() const {
  const Rect cropped = crop_within(crop, active_area.width, active_area.height);
  return {cropped.width, aspect_height(pixel_aspect, cropped.height)};
}

RawInfo info(const RawImage& image) { return static_cast<const RawInfo&>(image); }

RawInfo into_info(RawImage&& image) {
  RawInfo out = static_cast<RawInfo&&>(image);
  image.data = RawData();
  return out;
}

}  // namespace osprane::raw
