// Test support: a small output window with its frame, RGB and log-luminance
// planes, ready to hand to the mask rasteriser.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>

#include "develop/settings.h"
#include "pipeline/geometry.h"
#include "pipeline/masks.h"

namespace osprane::pipeline::testing {

struct MaskScene {
  geometry::Frame frame;
  std::size_t w = 0, h = 0;
  raster::Image<raster::Rgb> rgb;
  raster::Image<float> log_l;
  float exposure = 0.0f;
  const masks::Mattes* mattes = nullptr;

  // A w × h uncropped source rendered at its own size, filled by `colour`
  // (grey 0.18 without one).
  static MaskScene make(std::size_t w, std::size_t h,
                        const std::function<raster::Rgb(std::size_t, std::size_t)>& colour = {}) {
    MaskScene s;
    s.frame = geometry::Frame::with_lens(w, h, develop::settings::DevelopSettings{}, true, nullptr);
    s.w = w;
    s.h = h;
    s.rgb = raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
      return colour ? colour(x, y) : raster::Rgb{0.18f, 0.18f, 0.18f};
    });
    s.relog();
    return s;
  }
  void relog() {
    log_l = raster::map(rgb, [](const raster::Rgb& p) {
      const float y = (0.2627f * p[0] + 0.678f * p[1]) + 0.0593f * p[2];
      return std::log2((y > 1e-7f ? y : 1e-7f) / 0.18f);
    });
  }
  masks::MaskInputs inputs() const { return {frame, w, h, rgb, exposure, log_l, mattes}; }
};

}  // namespace osprane::pipeline::testing
