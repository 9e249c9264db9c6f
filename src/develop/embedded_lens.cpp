#include "develop/embedded_lens.h"

#include <utility>

#include "develop/embedded_lens_json.h"
#include "geom/geom_json.h"
#include "json/record.h"

namespace osprane::develop::settings {

bool EmbeddedLens::has_stages() const {
  for (const auto& stage : stages) {
    if (stage) return true;
  }
  return false;
}

bool stages_equal(const std::optional<EmbeddedWarpStage>* a, const std::optional<EmbeddedWarpStage>* b,
                  std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

std::string to_debug_text(const EmbeddedWarpStage& stage) { return json::debug_text(stage); }
std::string to_debug_text(const EmbeddedWarp& warp) { return json::debug_text(warp); }
std::string to_debug_text(const EmbeddedVignette& vignette) { return json::debug_text(vignette); }
std::string to_debug_text(const std::array<std::optional<EmbeddedWarpStage>, 3>& stages) {
  return json::debug_text(stages);
}
std::string to_debug_text(const EmbeddedLens& lens) { return json::debug_text(lens); }

geom::Point turn_pixel_point(geom::Point p, double width, double height, geom::Orientation orientation) {
  if (geom::is_mirrored(orientation)) p.x = width - p.x;
  for (int turn = 0; turn < geom::quarter_turns(orientation); ++turn) {
    p = geom::Point{height - p.y, p.x};
    std::swap(width, height);
  }
  return p;
}

std::optional<EmbeddedWarpStage> reorient_stage(const std::optional<EmbeddedWarpStage>& stage, double width,
                                                double height, geom::Orientation orientation, double turned_width,
                                                double turned_height, double radius_factor) {
  if (!stage) return std::nullopt;
  EmbeddedWarpStage out = *stage;
  const geom::Point centre{stage->center.x * width, stage->center.y * height};
  const geom::Point turned_centre = turn_pixel_point(centre, width, height, orientation);
  for (auto& row : out.planes) {
    // The tangential pair is a displacement from the centre: entry 16 along
    // x, entry 15 along y.
    const geom::Point moved{centre.x + row[16], centre.y + row[15]};
    const geom::Point turned = turn_pixel_point(moved, width, height, orientation);
    row[16] = turned.x - turned_centre.x;
    row[15] = turned.y - turned_centre.y;
  }
  out.center = geom::Point{turned_centre.x / turned_width, turned_centre.y / turned_height};
  out.radius = stage->radius * radius_factor;
  return out;
}

}  // namespace osprane::develop::settings

OSPRANE_JSON_DEFINE(osprane::develop::settings::EmbeddedWarpStage);
OSPRANE_JSON_DEFINE(osprane::develop::settings::EmbeddedWarp);
OSPRANE_JSON_DEFINE(osprane::develop::settings::EmbeddedVignette);
OSPRANE_JSON_DEFINE(osprane::develop::settings::EmbeddedLens);
