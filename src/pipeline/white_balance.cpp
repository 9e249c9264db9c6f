#include "pipeline/white_balance.h"

namespace osprane::pipeline::local {
namespace {

float positive(float v) { return v > 0.0f ? v : 0.0f; }

}  // namespace

void wb_gain(raster::Image<raster::Rgb>& image, const std::optional<color::Mat3F>& matrix, float gain) {
  if (matrix) {
    const color::Mat3F m = *matrix;
    raster::map_in_place(image, [&](const raster::Rgb& p) {
      const raster::Rgb q = color::apply_float(m, p);
      return raster::Rgb{positive(q[0] * gain), positive(q[1] * gain), positive(q[2] * gain)};
    });
  } else {
    raster::map_in_place(image, [&](const raster::Rgb& p) {
      return raster::Rgb{positive(p[0] * gain), positive(p[1] * gain), positive(p[2] * gain)};
    });
  }
}

}  // namespace osprane::pipeline::local
