// Spot removal on the active photo (spot.add, select, update,
// refreshSource, delete) and the two finders that cover dust and skin
// blemishes with heal spots (spot.findDust, spot.findBlemishes).
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "develop/local/spot_json.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/masks_spots.h"
#include "engine/cmd/params.h"
#include "engine/faces/face_detect.h"
#include "engine/media.h"
#include "engine/session.h"
#include "json/codec.h"
#include "pipeline/analysis/blemish.h"
#include "pipeline/analysis/dust.h"
#include "pipeline/spots.h"

namespace osprane::engine::cmd::masks_spots {

using develop::settings::DevelopSettings;
using develop::settings::Spot;
using develop::settings::SpotMode;

std::optional<geom::Point> pair_param(const json::Value& params, std::string_view key) {
  const auto* value = params.find(key);
  const auto* list = value ? value->if_array() : nullptr;
  if (!list || list->size() < 2 || !(*list)[0].is_number() || !(*list)[1].is_number()) return std::nullopt;
  return geom::Point{*(*list)[0].as_f64(), *(*list)[1].as_f64()};
}

std::vector<geom::Point> point_list(const json::Value* value) {
  std::vector<geom::Point> out;
  const auto* list = value ? value->if_array() : nullptr;
  if (!list) return out;
  for (const auto& item : *list) {
    const auto* pair = item.if_array();
    if (pair && pair->size() >= 2 && (*pair)[0].is_number() && (*pair)[1].is_number()) {
      out.push_back({*(*pair)[0].as_f64(), *(*pair)[1].as_f64()});
    }
  }
  return out;
}

std::optional<double> number_param(const json::Value& params, std::string_view key) {
  const auto* value = params.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->as_f64();
}

std::optional<geom::Point> pick_source(Session& session, PhotoId photo, const DevelopSettings& settings,
                                       const Spot& spot, std::optional<geom::Point> avoid) {
  auto image = session.source_now(photo, media::LEVEL_THUMB);
  if (!image || !*image) return std::nullopt;
  const auto info = session.source_info(photo);
  return pipeline::spots::pick_source(**image, info.lens ? &*info.lens : nullptr, settings, spot, avoid);
}

namespace {

constexpr double kSpotMinSize = 0.001;
constexpr double kSpotMaxSize = 0.25;
// The finders analyse a render fitted within this box.
constexpr std::uint64_t kFinderSide = 1600;

double spot_clamp(double value, double lo, double hi) { return std::isnan(value) ? lo : std::clamp(value, lo, hi); }

std::expected<std::optional<SpotMode>, EngineError> spot_mode_param(const json::Value& params) {
  const auto* value = params.find("mode");
  if (!value) return std::nullopt;
  auto mode = json::from_value<SpotMode>(*value);
  if (!mode) return std::unexpected(bad("", mode.error().display()));
  return *mode;
}

DevelopSettings spot_settings_of(const Session& session, PhotoId photo) {
  auto stored = session.develop_of(photo);
  return stored ? *stored : DevelopSettings{};
}

// `index`, else the selected spot, checked against the active photo.
std::expected<std::size_t, EngineError> spot_index(const Session& session, const json::Value& params) {
  std::optional<std::uint64_t> index;
  if (const auto* given = params.find("index"); given && given->if_u64()) index = *given->if_u64();
  if (!index && session.selected_spot) index = *session.selected_spot;
  if (!index) return std::unexpected(bad("", "no spot selected (give `index`)"));
  auto photo = session.active();
  if (!photo || *index >= spot_settings_of(session, *photo).spots.size()) return std::unexpected(bad("", "no such spot"));
  return static_cast<std::size_t>(*index);
}

json::Value spot_index_reply(std::size_t index) {
  json::Value out = json::Value::object();
  out.insert("index", static_cast<std::uint64_t>(index));
  return out;
}

json::Value spot_pair(geom::Point p) {
  json::Value out = json::Value::array();
  out.push_back(p.x);
  out.push_back(p.y);
  return out;
}

CommandResult spot_add_command(Session& session, const json::Value& params) {
  auto mode = spot_mode_param(params);
  if (!mode) return std::unexpected(std::move(mode.error()));
  Spot spot;
  spot.mode = mode->value_or(SpotMode::Remove);
  spot.points = point_list(params.find("points"));
  if (spot.points.empty()) return std::unexpected(bad("", "missing points"));
  spot.size = spot_clamp(number_param(params, "size").value_or(0.02), kSpotMinSize, kSpotMaxSize);
  spot.feather = spot_clamp(number_param(params, "feather").value_or(50.0), 0.0, 100.0);
  spot.opacity = spot_clamp(number_param(params, "opacity").value_or(100.0), 0.0, 100.0);
  spot.source_offset = pair_param(params, "source");
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  DevelopSettings settings = spot_settings_of(session, *photo);
  if (!spot.source_offset && spot.mode != SpotMode::Fill) {
    spot.source_offset = pick_source(session, *photo, settings, spot, std::nullopt);
  }
  settings.spots.push_back(std::move(spot));
  const std::size_t index = settings.spots.size() - 1;
  if (auto done = session.set_develop(*photo, std::move(settings), "Remove"); !done) {
    return std::unexpected(std::move(done.error()));
  }
  session.selected_spot = index;
  return spot_index_reply(index);
}

CommandResult spot_select_command(Session& session, const json::Value& params) {
  auto photo = session.active();
  const std::size_t count = photo ? spot_settings_of(session, *photo).spots.size() : 0;
  json::Value out = json::Value::object();
  if (const auto* given = params.find("index"); given && given->if_u64()) {
    if (*given->if_u64() >= count) return std::unexpected(bad("", "no such spot"));
    session.selected_spot = static_cast<std::size_t>(*given->if_u64());
    out.insert("activeSpot", *given->if_u64());
  } else {
    session.selected_spot.reset();
    out.insert("activeSpot", json::Value());
  }
  return out;
}

CommandResult spot_update_command(Session& session, const json::Value& params) {
  auto index = spot_index(session, params);
  if (!index) return std::unexpected(std::move(index.error()));
  auto mode = spot_mode_param(params);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  DevelopSettings settings = spot_settings_of(session, *photo);
  Spot& spot = settings.spots[*index];
  if (auto move = pair_param(params, "move")) {
    for (auto& p : spot.points) p = {p.x + move->x, p.y + move->y};
  }
  if (auto source = pair_param(params, "source")) spot.source_offset = *source;
  if (auto shift = pair_param(params, "moveSource")) {
    const geom::Point from = spot.source_offset.value_or(geom::Point{0.0, 0.0});
    spot.source_offset = geom::Point{from.x + shift->x, from.y + shift->y};
  }
  if (auto size = number_param(params, "size")) spot.size = spot_clamp(*size, kSpotMinSize, kSpotMaxSize);
  if (auto feather = number_param(params, "feather")) spot.feather = spot_clamp(*feather, 0.0, 100.0);
  if (auto opacity = number_param(params, "opacity")) spot.opacity = spot_clamp(*opacity, 0.0, 100.0);
  if (*mode) spot.mode = **mode;
  if (auto done = session.set_develop(*photo, std::move(settings), "Edit Spot"); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return spot_index_reply(*index);
}

CommandResult spot_refresh_source_command(Session& session, const json::Value& params) {
  auto index = spot_index(session, params);
  if (!index) return std::unexpected(std::move(index.error()));
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  DevelopSettings settings = spot_settings_of(session, *photo);
  const Spot spot = settings.spots[*index];
  auto source = pick_source(session, *photo, settings, spot, spot.source_offset);
  if (!source) return std::unexpected(bad("", "no other source fits in the photo"));
  DevelopSettings fresh = spot_settings_of(session, *photo);
  fresh.spots[*index].source_offset = *source;
  if (auto done = session.set_develop(*photo, std::move(fresh), "Refresh Source"); !done) {
    return std::unexpected(std::move(done.error()));
  }
  json::Value out = spot_index_reply(*index);
  out.insert("source", spot_pair(*source));
  return out;
}

CommandResult spot_delete_command(Session& session, const json::Value& params) {
  auto index = spot_index(session, params);
  if (!index) return std::unexpected(std::move(index.error()));
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  DevelopSettings settings = spot_settings_of(session, *photo);
  settings.spots.erase(settings.spots.begin() + static_cast<std::ptrdiff_t>(*index));
  if (auto done = session.set_develop(*photo, std::move(settings), "Delete Spot"); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (session.selected_spot) {
    if (*session.selected_spot == *index) {
      session.selected_spot.reset();
    } else if (*session.selected_spot > *index) {
      --*session.selected_spot;
    }
  }
  return json::Value();
}

// The photo rendered as the finders see it: its current settings, whole,
// within 1600 × 1600 pixels.
std::expected<raster::Image<raster::Rgba8>, EngineError> spot_finder_render(Session& session, PhotoId photo) {
  auto job = session.build_job(photo, kFinderSide, kFinderSide, false, false, std::nullopt);
  if (!job) return std::unexpected(bad("", "no photo"));
  job->cacheable = false;
  auto result = media::RenderJob::run(std::move(*job));
  if (!result.rendered) return std::unexpected(bad("", result.rendered.error()));
  return std::move(result.rendered->image);
}

bool spot_add_flag(const json::Value& params) {
  const auto* add = params.find("add");
  return !(add && add->if_bool() && !*add->if_bool());
}

// Heal spots for the findings, each with a source picked on the settings
// as they stand after the ones before it; recorded once.
std::expected<std::size_t, EngineError> spot_add_heals(Session& session, PhotoId photo,
                                                      std::span<const geom::Point> centres,
                                                      std::span<const double> sizes, std::string_view label) {
  DevelopSettings settings = spot_settings_of(session, photo);
  for (std::size_t i = 0; i < centres.size(); ++i) {
    Spot spot;
    spot.mode = SpotMode::Heal;
    spot.points = {centres[i]};
    spot.size = spot_clamp(sizes[i], kSpotMinSize, kSpotMaxSize);
    spot.feather = 50.0;
    spot.opacity = 100.0;
    spot.source_offset = pick_source(session, photo, settings, spot, std::nullopt);
    settings.spots.push_back(std::move(spot));
  }
  if (auto done = session.set_develop(photo, std::move(settings), label); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return centres.size();
}

CommandResult spot_find_dust_command(Session& session, const json::Value& params) {
  const double sensitivity = number_param(params, "sensitivity").value_or(50.0);
  const bool add = spot_add_flag(params);
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  auto image = spot_finder_render(session, *photo);
  if (!image) return std::unexpected(std::move(image.error()));
  const auto found = pipeline::dust::detect(*image, static_cast<float>(sensitivity));
  json::Value spots = json::Value::array();
  std::vector<geom::Point> centres;
  std::vector<double> sizes;
  for (const auto& dust : found) {
    json::Value item = json::Value::object();
    item.insert("x", dust.x);
    item.insert("y", dust.y);
    item.insert("size", dust.size);
    spots.push_back(std::move(item));
    centres.push_back({dust.x, dust.y});
    sizes.push_back(dust.size);
  }
  std::size_t added = 0;
  if (add && !found.empty()) {
    auto n = spot_add_heals(session, *photo, centres, sizes, "Find Dust Spots");
    if (!n) return std::unexpected(std::move(n.error()));
    added = *n;
  }
  json::Value out = json::Value::object();
  out.insert("spots", std::move(spots));
  out.insert("added", static_cast<std::uint64_t>(added));
  return out;
}

CommandResult spot_find_blemishes_command(Session& session, const json::Value& params) {
  const double sensitivity = number_param(params, "sensitivity").value_or(50.0);
  const bool add = spot_add_flag(params);
  double per_face = number_param(params, "maxPerFace").value_or(6.0);
  per_face = std::isnan(per_face) ? 0.0 : std::trunc(per_face);
  const std::uint64_t max_per_face = per_face <= 0.0 ? 1 : per_face > 20.0 ? 20 : static_cast<std::uint64_t>(per_face);
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  auto detector = face_detect::detector(session);
  if (!detector) return std::unexpected(detector.error().into_error("spot.findBlemishes"));
  auto image = spot_finder_render(session, *photo);
  if (!image) return std::unexpected(std::move(image.error()));
  const std::size_t w = image->width;
  const std::size_t h = image->height;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(image->pixels.size() * 3);
  for (const auto& px : image->pixels) rgb.insert(rgb.end(), {px[0], px[1], px[2]});
  auto faces = (*detector)->detect(rgb, w, h, face_detect::Options{});
  if (!faces) return std::unexpected(bad("", faces.error()));
  std::vector<pipeline::blemish::FaceBox> boxes;
  // The detector reports picture pixels; the blemish finder takes
  // positions normalised to the picture.
  const double fw = static_cast<double>(w);
  const double fh = static_cast<double>(h);
  for (const auto& face : *faces) {
    pipeline::blemish::FaceBox box;
    box.x0 = face.x0 / fw, box.y0 = face.y0 / fh, box.x1 = face.x1 / fw, box.y1 = face.y1 / fh;
    for (std::size_t i = 0; i < 5; ++i) box.landmarks[i] = {face.landmarks[i][0] / fw, face.landmarks[i][1] / fh};
    boxes.push_back(box);
  }
  const auto found = pipeline::blemish::detect(*image, boxes, static_cast<float>(sensitivity));
  std::map<std::uint64_t, std::uint64_t> per;
  json::Value spots = json::Value::array();
  std::vector<geom::Point> centres;
  std::vector<double> sizes;
  for (const auto& blemish : found) {
    if (++per[blemish.face] > max_per_face) continue;
    json::Value item = json::Value::object();
    item.insert("x", blemish.x);
    item.insert("y", blemish.y);
    item.insert("size", blemish.size);
    item.insert("face", blemish.face);
    spots.push_back(std::move(item));
    centres.push_back({blemish.x, blemish.y});
    sizes.push_back(blemish.size);
  }
  std::size_t added = 0;
  if (add && !centres.empty()) {
    auto n = spot_add_heals(session, *photo, centres, sizes, "Find Blemishes");
    if (!n) return std::unexpected(std::move(n.error()));
    added = *n;
  }
  json::Value out = json::Value::object();
  out.insert("faces", static_cast<std::uint64_t>(boxes.size()));
  out.insert("spots", std::move(spots));
  out.insert("added", static_cast<std::uint64_t>(added));
  return out;
}

}  // namespace

}  // namespace osprane::engine::cmd::masks_spots

namespace osprane::engine::cmd {

void bind_masks_spots(Binder& binder) {
  using namespace masks_spots;
  binder.bind("spot.add", spot_add_command);
  binder.bind("spot.select", spot_select_command);
  binder.bind("spot.update", spot_update_command);
  binder.bind("spot.refreshSource", spot_refresh_source_command);
  binder.bind("spot.delete", spot_delete_command);
  binder.bind("spot.findDust", spot_find_dust_command);
  binder.bind("spot.findBlemishes", spot_find_blemishes_command);
}

}  // namespace osprane::engine::cmd
