// Red-eye and pet-eye corrections of the active photo: the commands store
// the eye's ellipse and strength; the renderer finds the pupil itself.
#include <algorithm>
#include <cmath>

#include "engine/cmd/internal/modules.h"
#include "engine/cmd/masks_spots.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

using develop::settings::DevelopSettings;
using develop::settings::RedEye;

// Where a pet's catchlight goes when none was placed, in pupil radii.
constexpr geom::Point kDefaultCatchlight{-0.35, -0.35};

double redeye_clamp(double value, double lo, double hi) { return std::isnan(value) ? lo : std::clamp(value, lo, hi); }

DevelopSettings redeye_settings_of(const Session& session, PhotoId photo) {
  auto stored = session.develop_of(photo);
  return stored ? *stored : DevelopSettings{};
}

// The active photo, its settings and the checked record index.
struct RedeyeTarget {
  PhotoId photo = 0;
  DevelopSettings settings;
  std::size_t index = 0;
};

std::expected<RedeyeTarget, EngineError> redeye_target(const Session& session, const json::Value& params) {
  auto index = index_req(params, "index", "");
  if (!index) return std::unexpected(std::move(index.error()));
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  RedeyeTarget target{*photo, redeye_settings_of(session, *photo), 0};
  if (*index >= target.settings.red_eye.size()) return std::unexpected(bad("", "no such eye"));
  target.index = static_cast<std::size_t>(*index);
  return target;
}

CommandResult redeye_add_command(Session& session, const json::Value& params) {
  using masks_spots::number_param;
  auto center = masks_spots::pair_param(params, "center");
  if (!center) return std::unexpected(bad("", "missing center"));
  RedEye eye;
  eye.center = *center;
  eye.rx = redeye_clamp(number_param(params, "rx").value_or(0.02), 0.0001, 0.5);
  eye.ry = redeye_clamp(number_param(params, "ry").value_or(0.015), 0.0001, 0.5);
  eye.pupil_size = redeye_clamp(number_param(params, "pupilSize").value_or(50.0), 0.0, 100.0);
  eye.darken = redeye_clamp(number_param(params, "darken").value_or(50.0), 0.0, 100.0);
  const auto* pet = params.find("pet");
  eye.pet = pet && pet->if_bool() && *pet->if_bool();
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  DevelopSettings settings = redeye_settings_of(session, *photo);
  settings.red_eye.push_back(eye);
  const std::size_t index = settings.red_eye.size() - 1;
  if (auto done = session.set_develop(*photo, std::move(settings), eye.pet ? "Pet Eye" : "Red Eye"); !done) {
    return std::unexpected(std::move(done.error()));
  }
  json::Value out = json::Value::object();
  out.insert("index", static_cast<std::uint64_t>(index));
  return out;
}

CommandResult redeye_catchlight_command(Session& session, const json::Value& params) {
  auto target = redeye_target(session, params);
  if (!target) return std::unexpected(std::move(target.error()));
  RedEye& eye = target->settings.red_eye[target->index];
  if (!eye.pet) return std::unexpected(bad("", "catchlights are for pet eyes"));
  const geom::Point offset = masks_spots::pair_param(params, "offset").value_or(eye.catchlight.value_or(kDefaultCatchlight));
  const auto* on = params.find("on");
  if (on && on->if_bool() && !*on->if_bool()) {
    eye.catchlight.reset();
  } else {
    eye.catchlight = geom::Point{redeye_clamp(offset.x, -1.0, 1.0), redeye_clamp(offset.y, -1.0, 1.0)};
  }
  if (auto done = session.set_develop(target->photo, std::move(target->settings), "Catchlight"); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return json::Value();
}

CommandResult redeye_delete_command(Session& session, const json::Value& params) {
  auto target = redeye_target(session, params);
  if (!target) return std::unexpected(std::move(target.error()));
  auto& list = target->settings.red_eye;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(target->index));
  if (auto done = session.set_develop(target->photo, std::move(target->settings), "Delete Red Eye"); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return json::Value();
}

}  // namespace

void bind_masks_redeye(Binder& binder) {
  binder.bind("redeye.add", redeye_add_command);
  binder.bind("redeye.catchlight", redeye_catchlight_command);
  binder.bind("redeye.delete", redeye_delete_command);
}

}  // namespace osprane::engine::cmd
