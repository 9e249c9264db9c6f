// Small edits of one record each: colour or black and white, the colour
// profile and its amount, one channel of the point curve, HDR editing and
// its headroom; and the library's list of favourite profiles.
#include <algorithm>
#include <cmath>
#include <compare>

#include "engine/cmd/develop_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/profiles/builtin_profiles.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

using namespace develop_cmd;
using develop::settings::Treatment;

constexpr std::string_view kTreatment = "develop.treatment";
constexpr std::string_view kProfile = "develop.profile";
constexpr std::string_view kFavorite = "profile.favorite";
constexpr std::string_view kCurve = "develop.curve";
constexpr std::string_view kHdr = "develop.hdr";

bool treatment_known_profile(const Session& session, std::string_view id) {
  if (profiles::is_builtin_profile(id)) return true;
  return std::ranges::any_of(session.lut_profiles, [&](const auto& lut) { return lut.id == id; });
}

CommandResult treatment_command(Session& session, const json::Value& params) {
  auto photo = active_photo(session, kTreatment);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings copy = settings_copy(session, *photo);
  if (auto bw = flag_param(params, "bw")) {
    copy.treatment = *bw ? Treatment::Bw : Treatment::Color;
  } else {
    copy.treatment = copy.treatment == Treatment::Bw ? Treatment::Color : Treatment::Bw;
  }
  return null_or(session.set_develop(*photo, std::move(copy), "Treatment"));
}

std::expected<std::string, EngineError> treatment_profile_id(const Session& session, const json::Value& params,
                                                             std::string_view command) {
  auto id = str_param(params, "id");
  if (!id) return std::unexpected(bad(command, "missing id"));
  if (!treatment_known_profile(session, *id)) return std::unexpected(bad(command, "unknown profile `" + *id + "`"));
  return std::move(*id);
}

CommandResult profile_command(Session& session, const json::Value& params) {
  auto id = treatment_profile_id(session, params, kProfile);
  if (!id) return std::unexpected(std::move(id.error()));
  auto photo = active_photo(session, kProfile);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings copy = settings_copy(session, *photo);
  copy.profile.id = *id;
  const double amount = number_param(params, "amount").value_or(copy.profile.amount);
  copy.profile.amount = clamp_number(amount, 0.0, 200.0, 100.0);
  if (auto done = session.set_develop(*photo, std::move(copy), "Profile"); !done)
    return std::unexpected(std::move(done.error()));
  session.note_profile_used(*id);
  return json::Value();
}

CommandResult favorite_command(Session& session, const json::Value& params) {
  auto id = treatment_profile_id(session, params, kFavorite);
  if (!id) return std::unexpected(std::move(id.error()));
  auto& favorites = session.profile_favorites;
  const bool listed = std::ranges::find(favorites, *id) != favorites.end();
  const bool wanted = flag_param(params, "favorite").value_or(!listed);
  if (wanted && !listed) favorites.push_back(*id);
  if (!wanted) std::erase(favorites, *id);
  json::Value out = json::Value::object();
  out.insert("favorite", wanted);
  return out;
}

CommandResult curve_command(Session& session, const json::Value& params) {
  const std::string channel = str_param(params, "channel").value_or("master");
  const json::Value* given = params.find("points");
  const auto* items = given ? given->if_array() : nullptr;
  if (!items) return std::unexpected(bad(kCurve, "missing points"));
  std::vector<geom::Point> points;
  for (const json::Value& item : *items) {
    const auto* pair = item.if_array();
    if (!pair || pair->size() < 2) continue;
    const auto px = number_of(&(*pair)[0]);
    const auto py = number_of(&(*pair)[1]);
    if (!px || !py) continue;
    points.push_back({std::clamp(*px, 0.0, 1.0), std::clamp(*py, 0.0, 1.0)});
  }
  std::ranges::stable_sort(points, [](const geom::Point& a, const geom::Point& b) {
    return std::strong_order(a.x, b.x) == std::strong_ordering::less;
  });
  auto photo = active_photo(session, kCurve);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings copy = settings_copy(session, *photo);
  std::vector<geom::Point>* target = nullptr;
  if (channel == "master" || channel == "rgb") target = &copy.curve.master;
  else if (channel == "red") target = &copy.curve.red;
  else if (channel == "green") target = &copy.curve.green;
  else if (channel == "blue") target = &copy.curve.blue;
  if (!target) return std::unexpected(bad(kCurve, "unknown channel `" + channel + "`"));
  *target = std::move(points);
  return null_or(session.set_develop(*photo, std::move(copy), "Tone Curve"));
}

CommandResult hdr_command(Session& session, const json::Value& params) {
  auto photo = active_photo(session, kHdr);
  if (!photo) return std::unexpected(std::move(photo.error()));
  const bool wanted = flag_param(params, "enabled").value_or(!settings_copy(session, *photo).hdr.enabled);
  std::optional<double> max_ev;
  if (const json::Value* given = params.find("maxEv")) {
    const auto n = number_of(given);
    if (!n) return std::unexpected(bad(kHdr, "`maxEv` must be a number"));
    max_ev = std::clamp(*n, 0.0, 5.0);
  }
  auto again = active_photo(session, kHdr);
  if (!again) return std::unexpected(std::move(again.error()));
  DevelopSettings copy = settings_copy(session, *again);
  copy.hdr.enabled = wanted;
  if (max_ev) copy.hdr.max_ev = *max_ev;
  if (auto done = session.set_develop(*again, std::move(copy), wanted ? "HDR On" : "HDR Off"); !done)
    return std::unexpected(std::move(done.error()));
  json::Value out = json::Value::object();
  out.insert("enabled", wanted);
  const auto stored = session.catalog.photo(*again);
  out.insert("maxEv", stored ? json::Value(stored->develop->hdr.max_ev) : json::Value());
  return out;
}

}  // namespace

void bind_develop_treatment(Binder& binder) {
  binder.bind(kTreatment, treatment_command);
  binder.bind(kProfile, profile_command);
  binder.bind(kFavorite, favorite_command);
  binder.bind(kCurve, curve_command);
  binder.bind(kHdr, hdr_command);
}

}  // namespace osprane::engine::cmd
