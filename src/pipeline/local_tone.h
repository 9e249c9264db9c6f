// The camera's own local tone mapping, carried by some raw files as a DNG
// profile gain table map, applied to the linear working image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "raster/image.h"
#include "raw/dng/source_placement.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline::geometry {
struct Frame;
}

namespace osprane::pipeline::local_tone {

// A gain table map as the renderer keeps it with its source. Field names
// follow the DNG ProfileGainTableMap tags.
struct LocalTone {
  // points_v × points_h curves of points_n gains, curve by curve, curves row
  // by row: entry k of node (v, h) is at ((v · points_h) + h) · points_n + k.
  std::vector<float> table;
  std::uint64_t points_v = 0;  // grid rows
  std::uint64_t points_h = 0;  // grid columns
  std::uint64_t points_n = 0;  // entries per curve
  double spacing_v = 0.0;      // grid spacing and origin in table coordinates
  double spacing_h = 0.0;
  double origin_v = 0.0;
  double origin_h = 0.0;
  // Input weights of R, G, B, their minimum and maximum, in linear ProPhoto RGB.
  std::array<float, 5> weights{};
  float gamma = 1.0f;  // applied to the weighted input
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
