// The two steps every vendor decoder shares: one starts the image's header
// from the container (format, the photo's metadata, orientation), the other
// attaches the samples, sets the size the photo is shown at and checks the
// whole. Between them a decoder sets only what is its own: size, pattern,
// levels, balance, geometry, colour and lens data.
#pragma once

#include "geom/orientation.h"
#include "meta/metadata.h"
#include "raw/error.h"
#include "raw/format.h"
#include "raw/raw_data.h"
#include "raw/raw_image.h"
#include "raw/rect.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor {

// An image of `format` with the metadata and orientation given.
RawImage start_image(RawFormat format, meta::Metadata metadata, geom::Orientation orientation);

// A file in a TIFF container: the metadata read from its EXIF, the
// orientation of its first directory.
RawImage start_image(RawFormat format, const tiff::Tiff& container);

// The samples attached (none when reading the header only), the
// metadata's pixel size set to `shown` (the part of the sensor the photo
// keeps), and the image checked, comparing the sample count unless reading
// the header only.
RawResult<RawImage> finish_image(RawImage&& image, RawData&& samples, const Rect& shown, bool header_only);

}  // namespace osprane::raw::vendor
