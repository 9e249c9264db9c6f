#include "engine/lens_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <variant>
#include <vector>

#include "base/log.h"
#include "lensdb/lens_db.h"
#include "meta/metadata.h"
#include "pipeline/optics.h"
#include "raw/dng/opcode_apply.h"
#include "raw/finish.h"
#include "raw/info.h"

namespace osprane::engine::lens_profiles {

namespace {

using develop::settings::EmbeddedVignette;
using develop::settings::EmbeddedWarp;
using develop::settings::EmbeddedWarpStage;
namespace op = raw::opcodes;

constexpr std::string_view kLogTarget = "osprane_engine::lens_profiles";
// WarpRectilinear written as a stage is valid at every radius.
constexpr double kUnboundedRadius = 1'000'000.0;
constexpr double kMinRawRadius = 1e-9;

// Where an opcode's numbers land in the crop's own coordinates.
struct CropFrame {
  double width = 0;  // the image the opcodes act on
  double height = 0;
  double ox = 0;  // the crop inside it
  double oy = 0;
  double cw = 1;
  double ch = 1;

  geom::Point stored_center(double cx, double cy) const {
    const double px = cx * (width - 1.0);
    const double py = cy * (height - 1.0);
    return {(px + 0.5 - ox) / cw, (py + 0.5 - oy) / ch};
  }
  double stored_radius(double cx, double cy) const {
    const double px = cx * (width - 1.0);
    const double py = cy * (height - 1.0);
    double r = 0.0;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{width - 1.0, 0.0}, std::pair{0.0, height - 1.0},
                               std::pair{width - 1.0, height - 1.0}}) {
      r = std::max(r, std::hypot(x - px, y - py));
    }
    return std::max(r, kMinRawRadius) / std::max(cw, ch);
  }
};

// Plane i of a list: 0, 1 (0 when there is one) and min(count - 1, 2).
template <class Plane>
std::array<Plane, 3> three_planes(const std::vector<Plane>& planes) {
  const std::size_t n = planes.size();
  return {planes[0], planes[n > 1 ? 1 : 0], planes[std::min<std::size_t>(n - 1, 2)]};
}

EmbeddedWarpStage stage_of(const op::WarpRectilinear2& w, const CropFrame& frame) {
  EmbeddedWarpStage stage;
  stage.planes = three_planes(w.planes);
  stage.center = frame.stored_center(w.center_x, w.center_y);
  stage.radius = frame.stored_radius(w.center_x, w.center_y);
  stage.reciprocal = w.reciprocal_radial;
  return stage;
}

// kr0..kr3 on the even powers, the tangential pair, unbounded validity.
EmbeddedWarpStage stage_of(const op::WarpRectilinear& w, const CropFrame& frame) {
  EmbeddedWarpStage stage;
  const auto planes = three_planes(w.planes);
  for (std::size_t c = 0; c < 3; ++c) {
    std::array<double, 19> row{};
    for (std::size_t i = 0; i < 4; ++i) row[2 * i] = planes[c][i];
    row[15] = planes[c][4];
    row[16] = planes[c][5];
    row[17] = 0.0;
    row[18] = kUnboundedRadius;
    stage.planes[c] = row;
  }
  stage.center = frame.stored_center(w.center_x, w.center_y);
  stage.radius = frame.stored_radius(w.center_x, w.center_y);
  stage.reciprocal = false;
  return stage;
}

std::once_flag g_database_once;
const lensdb::LensDb* g_database = nullptr;

void load_database() {
  const auto folder = lensdb::database_folder();
  if (!folder) return;
  auto loaded = lensdb::LensDb::load_dir(*folder);
  if (!loaded) {
    base::log_warn(kLogTarget, loaded.error().display());
    return;
  }
  for (const auto& [file, error] : loaded->skipped) {
    base::log_warn(kLogTarget, "lens database: skipped " + file + ": " + error.display());
  }
  if (loaded->db.profiles.empty()) return;
  // Lives until the process ends; readers never lock.
  g_database = new lensdb::LensDb(std::move(loaded->db));
}

}  // namespace

std::optional<EmbeddedLens> embedded_lens(const raw::RawInfo& info) {
  const std::size_t w = info.active_area.width;
  const std::size_t h = info.active_area.height;
  if (w < 2 || h < 2) return std::nullopt;
  const raw::Rect crop = raw::crop_within(info.crop, w, h);
  CropFrame frame;
  frame.width = static_cast<double>(w);
  frame.height = static_cast<double>(h);
  frame.ox = static_cast<double>(crop.x);
  frame.oy = static_cast<double>(crop.y);
  frame.cw = static_cast<double>(std::max<std::size_t>(crop.width, 1));
  frame.ch = static_cast<double>(std::max<std::size_t>(crop.height, 1));

  const auto ops = raw::opcodes::applied_ops(info.opcodes.list3);
  const bool has_wr2 = std::any_of(ops.begin(), ops.end(),
                                   [](const op::Opcode* o) { return std::holds_alternative<op::WarpRectilinear2>(*o); });
  EmbeddedLens lens;
  std::vector<EmbeddedWarpStage> stages;
  for (const op::Opcode* o : ops) {
    if (const auto* w2 = std::get_if<op::WarpRectilinear2>(o)) {
      if (!w2->planes.empty()) stages.push_back(stage_of(*w2, frame));
    } else if (const auto* w1 = std::get_if<op::WarpRectilinear>(o)) {
      if (w1->planes.empty()) continue;
      if (has_wr2) {
        stages.push_back(stage_of(*w1, frame));
      } else if (!lens.warp) {
        EmbeddedWarp warp;
        warp.planes = three_planes(w1->planes);
        warp.center = frame.stored_center(w1->center_x, w1->center_y);
        warp.radius = frame.stored_radius(w1->center_x, w1->center_y);
        lens.warp = warp;
      }
    } else if (const auto* v = std::get_if<op::FixVignetteRadial>(o)) {
      if (lens.vignette) continue;
      EmbeddedVignette vignette;
      vignette.k = v->k;
      vignette.center = frame.stored_center(v->center_x, v->center_y);
      vignette.radius = frame.stored_radius(v->center_x, v->center_y);
      lens.vignette = vignette;
    }
  }
  for (std::size_t i = 0; i < stages.size() && i < lens.stages.size(); ++i) lens.stages[i] = stages[i];
  if (!lens.warp && !lens.vignette && !lens.has_stages()) return std::nullopt;
  return pipeline::optics::reorient_lens(lens, info.orientation, frame.cw, frame.ch);
}

std::optional<double> crop_factor(std::optional<double> focal, std::optional<double> focal_35mm,
                                  std::optional<double> camera_factor) {
  std::optional<double> e;
  if (focal && focal_35mm) {
    const double ratio = *focal_35mm / *focal;
    if (std::isfinite(ratio) && ratio >= 0.1 && ratio <= 20.0) e = ratio;
  }
  if (camera_factor) return e && *e > 1.1 * *camera_factor ? *e : *camera_factor;
  return e;
}

std::optional<EmbeddedLens> lookup(const lensdb::LensDb& db, const meta::Metadata& metadata,
                                   geom::Orientation orientation, std::size_t width, std::size_t height) {
  if (!metadata.focal_length || !std::isfinite(*metadata.focal_length) || *metadata.focal_length <= 0.0) {
    return std::nullopt;
  }
  const lensdb::Camera* camera = db.find_camera(metadata.make.value_or(""), metadata.model.value_or(""));
  if (!metadata.lens_model) return std::nullopt;
  std::optional<std::string_view> lens_maker;
  if (metadata.lens_make) lens_maker = *metadata.lens_make;
  const lensdb::Profile* profile = db.find_lens(lens_maker, *metadata.lens_model, camera);
  if (!profile) return std::nullopt;
  lensdb::ShotInfo shot;
  shot.aperture = metadata.f_number;
  shot.crop_factor = crop_factor(metadata.focal_length, metadata.focal_length_35mm,
                                 camera ? std::optional<double>(camera->crop_factor) : std::nullopt);
  shot.focal = *metadata.focal_length;
  shot.width = static_cast<double>(width);
  shot.height = static_cast<double>(height);
  auto correction = profile->correction(shot);
  if (!correction) return std::nullopt;
  return pipeline::optics::reorient_lens(*correction, orientation, shot.width, shot.height);
}

namespace database {
const lensdb::LensDb* get() {
  std::call_once(g_database_once, load_database);
  return g_database;
}
}  // namespace database

std::optional<EmbeddedLens> for_raw(const raw::RawInfo& info, const std::function<meta::Metadata()>& metadata) {
  if (auto own = embedded_lens(info)) return own;
  const lensdb::LensDb* db = database::get();
  if (!db) return std::nullopt;
  const auto [w, h] = info.developed_size();
  return lookup(*db, metadata(), info.orientation, w, h);
}

std::optional<EmbeddedLens> for_raw(const raw::RawInfo& info, const meta::Metadata& metadata) {
  return for_raw(info, std::function<meta::Metadata()>([&metadata] { return metadata; }));
}

}  // namespace osprane::engine::lens_profiles
