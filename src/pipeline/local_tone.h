// The camera's own local tone mapping, carried by some raw files as a DNG
// profile gain table map, applied to the linear working image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "raster/image.h"
#include "raw/gain_table_map.h"
#include "raw/dng/source_placement.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline::geometry {
struct Frame;
}

namespace osprane::pipeline::local_tone {

// A gain table map as the renderer keeps it with its source: the map as
// the file gives it and where the map's image lies on the sensor.
struct LocalTone {
  raw::gaintable::GainTableMap map;
  raw::gaintable::SourcePlacement placement;

  friend bool operator==(const LocalTone&, const LocalTone&) = default;
};

// Multiplies every pixel of `image` (the rendered linear Rec.2020 output
// window of `frame`) by the gain the map gives at the pixel's sensor
// position and weighted brightness. Leaves the image unchanged unless the
// source is raw, has a usable map and the settings' profile asks for the
// camera's local tone. Rows run on the shared pool.
void apply(raster::Image<raster::Rgb>& image, const LocalTone* tone, bool raw_source,
           const develop::settings::DevelopSettings& settings, const geometry::Frame& frame);

}  // namespace osprane::pipeline::local_tone
