// The file probe over arbitrary bytes: an error text, or facts whose
// numbers are all finite and whose sides are at least 1.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/files.h"

namespace {

bool is_finite(double v) { return std::isfinite(v); }

bool lens_finite(const osprane::develop::settings::EmbeddedLens& lens) {
  bool ok = true;
  auto row = [&](const auto& values) {
    for (double v : values) ok = ok && is_finite(v);
  };
  if (lens.warp) {
    for (const auto& plane : lens.warp->planes) row(plane);
    ok = ok && is_finite(lens.warp->center.x) && is_finite(lens.warp->center.y) && is_finite(lens.warp->radius);
  }
  if (lens.vignette) {
    row(lens.vignette->k);
    ok = ok && is_finite(lens.vignette->center.x) && is_finite(lens.vignette->center.y) && is_finite(lens.vignette->radius);
  }
  for (const auto& stage : lens.stages) {
    if (!stage) continue;
    for (const auto& plane : stage->planes) row(plane);
    ok = ok && is_finite(stage->center.x) && is_finite(stage->center.y) && is_finite(stage->radius);
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace osprane::engine::files;
  const auto result = probe_bytes("fuzz.raw", std::span<const std::uint8_t>(data, size));
  if (!result) {
    if (result.error().empty()) std::abort();
    return 0;
  }
  const ProbeInfo& info = *result;
  if (info.width < 1 || info.height < 1 || info.file_size != size || !info.content_hash) std::abort();
  if (info.as_shot_wb && (!is_finite(info.as_shot_wb->first) || !is_finite(info.as_shot_wb->second))) std::abort();
  if (info.meta.focal_mm && !std::isfinite(*info.meta.focal_mm)) std::abort();
  if (info.meta.aperture && !std::isfinite(*info.meta.aperture)) std::abort();
  if (info.meta.gps && (!is_finite(info.meta.gps->first) || !is_finite(info.meta.gps->second))) std::abort();
  if (info.embedded_lens && !lens_finite(*info.embedded_lens)) std::abort();
  return 0;
}
