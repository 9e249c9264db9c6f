// Upright: the automatic perspective correction, measured from the photo's
// lines when the mode asks for it and stored in the settings, and the
// guide lines of its guided mode.
#include <algorithm>
#include <cmath>

#include "develop/sections/geometry_json.h"
#include "geom/geom_json.h"
#include "engine/cmd/develop_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/media.h"
#include "engine/session.h"
#include "json/codec.h"
#include "pipeline/analysis/upright.h"
#include "pipeline/source.h"

namespace osprane::engine::cmd {

namespace {

using namespace develop_cmd;
using develop::settings::Upright;

constexpr std::string_view kUpright = "geometry.upright";
constexpr std::string_view kGuides = "geometry.guides";
constexpr std::size_t kMaxGuides = 4;

CommandResult upright_command(Session& session, const json::Value& params) {
  Upright mode = Upright::Auto;
  if (const json::Value* given = params.find("mode")) {
    auto read = json::from_value<Upright>(*given);
    if (!read) return std::unexpected(bad(kUpright, read.error().display()));
    mode = *read;
  }
  auto photo = active_photo(session, kUpright);
  if (!photo) return std::unexpected(std::move(photo.error()));
  std::optional<geom::Homography> transform;
  if (pipeline::upright::needs_analysis(mode)) {
    auto image = session.source_now(*photo, media::LEVEL_PREVIEW);
    if (!image) return std::unexpected(bad(kUpright, std::move(image.error())));
    const auto facts = source_facts(session, *photo);
    transform = pipeline::upright::auto_transform(**image, pipeline::lens_of(facts), settings_copy(session, *photo),
                                                  mode);
  }
  auto again = active_photo(session, kUpright);
  if (!again) return std::unexpected(std::move(again.error()));
  DevelopSettings copy = settings_copy(session, *again);
  copy.geometry.upright = mode;
  copy.geometry.upright_transform = transform;
  if (auto done = session.set_develop(*again, std::move(copy), "Upright"); !done)
    return std::unexpected(std::move(done.error()));
  json::Value out = json::Value::object();
  out.insert("mode", json::to_value(mode));
  out.insert("transform", transform ? json::to_value(*transform) : json::Value());
  return out;
}

CommandResult guides_command(Session& session, const json::Value& params) {
  std::vector<std::pair<geom::Point, geom::Point>> given;
  if (const json::Value* list = params.find("guides"); list && list->if_array()) {
    for (const auto& item : *list->if_array()) {
      const auto* entries = item.if_array();
      if (!entries) continue;
      std::vector<double> n;
      for (const auto& e : *entries)
        if (auto v = number_of(&e)) n.push_back(*v);
      if (n.size() != 4 || !std::ranges::all_of(n, [](double v) { return std::isfinite(v); })) continue;
      given.push_back({geom::Point{n[0], n[1]}, geom::Point{n[2], n[3]}});
    }
  }
  const bool add = flag_param(params, "add").value_or(false);
  auto photo = active_photo(session, kGuides);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings copy = settings_copy(session, *photo);
  auto& guides = copy.geometry.guides;
  if (add) guides.insert(guides.end(), given.begin(), given.end());
  else guides = std::move(given);
  // The most recently given guides stay.
  if (guides.size() > kMaxGuides) guides.erase(guides.begin(), guides.end() - kMaxGuides);
  copy.geometry.upright = Upright::Guided;
  copy.geometry.upright_transform.reset();
  return null_or(session.set_develop(*photo, std::move(copy), "Guided Upright"));
}

}  // namespace

void bind_develop_upright(Binder& binder) {
  binder.bind(kUpright, upright_command);
  binder.bind(kGuides, guides_command);
}

}  // namespace osprane::engine::cmd
