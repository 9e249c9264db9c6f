#include "raw/decoders/assembly.h"

#include <utility>

#include "meta/exif.h"
#include "raw/decoders/vendor.h"

namespace osprane::raw::vendor {

RawImage start_image(RawFormat format, meta::Metadata metadata, geom::Orientation orientation) {
  RawImage image;
  image.format = format;
  image.metadata = std::move(metadata);
  image.orientation = orientation;
  return image;
}

RawImage start_image(RawFormat format, const tiff::Tiff& container) {
  return start_image(format, meta::exif::from_tiff(container), orientation_of(container.ifds.front()));
}

RawResult<RawImage> finish_image(RawImage&& image, RawData&& samples, const Rect& shown, bool header_only) {
  if (!header_only) image.data = std::move(samples);
  image.metadata.width = static_cast<std::uint32_t>(shown.width);
  image.metadata.height = static_cast<std::uint32_t>(shown.height);
  if (auto checked = image.check(!header_only); !checked) return std::unexpected(checked.error());
  return std::move(image);
}

}  // namespace osprane::raw::vendor
