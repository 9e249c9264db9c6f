#include "engine/testing/delta_e2000.h"

#include "base/contract.h"
#include "pipeline/testing/ciede2000.h"

namespace osprane::engine::colour_difference {

double delta_e2000(const Lab& a, const Lab& b) { return pipeline::testing::ciede2000(a, b); }

Lab lab_of_srgb8(const raster::Rgba8& p) {
  return pipeline::testing::lab_of_srgb({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0});
}

double mean_delta_e2000(const raster::Image<raster::Rgba8>& a, const raster::Image<raster::Rgba8>& b) {
  if (a.width != b.width || a.height != b.height) base::contract_fail("mean_delta_e2000: size mismatch");
  double sum = 0.0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += delta_e2000(lab_of_srgb8(a.pixels[i]), lab_of_srgb8(b.pixels[i]));
  return a.pixels.empty() ? 0.0 : sum / static_cast<double>(a.pixels.size());
}

}  // namespace osprane::engine::colour_difference
