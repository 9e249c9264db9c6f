// The decoded source of a render: the camera colour data a raw source
// carries, what the white-balance stage needs of a source, and the loader
// that turns the bytes of any picture (raw or not) into the linear working
// image and its source information.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "color/cct.h"
#include "io/bytes.h"
#include "pipeline/request.h"
#include "pipeline/white_balance.h"
#include "raw/color_data.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline {

struct CameraColor {
  raw::ColorData data;
  color::Xy as_shot_white;  // the white the source was developed for
};

// What the white-balance stage reads of a source.
white_balance::WbSource wb_source(const SourceInfo& source);

// The camera's local tone mapping is in force: a raw source carrying the
// data and a profile that asks for it.
bool local_tone_in_force(const develop::settings::DevelopSettings& settings, const SourceInfo& source);

// The lens data of a source, for the services that take a pointer.
inline const develop::settings::EmbeddedLens* lens_of(const SourceInfo& source) {
  return source.lens ? &*source.lens : nullptr;
}

struct LoadedSource {
  std::shared_ptr<const raster::Image<raster::Rgb>> image;  // linear Rec.2020, decoded orientation
  SourceInfo info;
  geom::Orientation orientation = geom::Orientation::Normal;  // as the file records it
};

// Decodes a picture: camera raws are developed (best demosaic) and moved to
// the working space for their as-shot white; other formats go through the
// image decoders. The error is the decoder's display text.
std::expected<LoadedSource, std::string> load_source(io::Bytes bytes);

}  // namespace osprane::pipeline
