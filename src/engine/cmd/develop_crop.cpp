// The crop of the active photo: set directly, dragged by a handle,
// straightened by hand or from the photo's dominant lines, locked to an
// aspect ratio or freed, turned by 90 degrees, or reset. Coordinates are
// normalised in the straightened frame of the photo as displayed; pixel
// proportions use its upright size.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/cmd/develop_common.h"
#include "engine/cmd/develop_crop.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/media.h"
#include "engine/session.h"
#include "geom/crop_drag.h"
#include "geom/crop_geometry.h"
#include "pipeline/analysis/upright.h"
#include "pipeline/source.h"

namespace osprane::engine::cmd {

namespace develop_cmd {

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> aspect_tuple(double w, double h) {
  const double ratio = w / h;
  if (!std::isfinite(ratio) || !std::isfinite(w) || !std::isfinite(h) || !(w > 0.0) || !(h > 0.0) ||
      ratio < 0.05 || ratio > 20.0)
    return std::unexpected(std::string(ASPECT_RATIO_MESSAGE));
  const double a = std::round(100.0 * w), b = std::round(100.0 * h);
  constexpr double kMax = 4294967295.0;
  if (!(a >= 1.0 && a <= kMax && b >= 1.0 && b <= kMax))
    return std::unexpected(std::string("aspect numbers are out of range"));
  return std::pair{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

}  // namespace develop_cmd

namespace {

using namespace develop_cmd;
using geom::CropGeometry;
using geom::Rect;

constexpr std::string_view kSet = "crop.set";
constexpr std::string_view kDrag = "crop.drag";
constexpr std::string_view kStraighten = "crop.straighten";
constexpr std::string_view kAutoStraighten = "crop.autoStraighten";
constexpr std::string_view kAspect = "crop.aspect";
constexpr std::string_view kRotateAspect = "crop.rotateAspect";
constexpr std::string_view kReset = "crop.reset";

Rect crop_normalised(double x0, double y0, double x1, double y1) {
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// The number entries of an array in order, other entries skipped.
std::vector<double> crop_numbers_in(const json::Value& value) {
  std::vector<double> out;
  if (const auto* items = value.if_array())
    for (const auto& item : *items)
      if (auto n = number_of(&item)) out.push_back(*n);
  return out;
}

// Resolves the active photo again for the edit and commits it.
CommandResult crop_commit(Session& session, std::string_view id, const std::function<void(DevelopSettings&)>& change,
                          std::string_view label) {
  auto photo = active_photo(session, id);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings copy = settings_copy(session, *photo);
  change(copy);
  return null_or(session.set_develop(*photo, std::move(copy), label));
}

CommandResult crop_set_command(Session& session, const json::Value& params) {
  auto photo = active_photo(session, kSet);
  if (!photo) return std::unexpected(std::move(photo.error()));
  const auto [W, H] = upright_size(session, *photo);
  std::optional<Rect> rect;
  const json::Value* rect_value = params.find("rect");
  if (rect_value && rect_value->is_array()) {
    const auto n = crop_numbers_in(*rect_value);
    if (n.size() != 4) return std::unexpected(bad(kSet, "rect needs 4 numbers"));
    rect = crop_normalised(n[0], n[1], n[2], n[3]);
  }
  std::optional<double> angle;
  if (auto a = number_param(params, "angle")) angle = clamp_number(*a, -45.0, 45.0, 0.0);
  const bool rect_absent = rect_value == nullptr;
  return crop_commit(
      session, kSet,
      [&](DevelopSettings& s) {
        auto& g = s.crop.geometry;
        if (angle && rect_absent) {
          g = CropGeometry::with_angle(g, *angle, W, H);
          return;
        }
        g = CropGeometry::constrained(CropGeometry{rect.value_or(g.rect), angle.value_or(g.angle)}, W, H);
      },
      "Crop");
}

std::optional<geom::Point> crop_point(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  const auto* items = v ? v->if_array() : nullptr;
  if (!items || items->size() != 2) return std::nullopt;
  const auto x = number_of(&(*items)[0]), y = number_of(&(*items)[1]);
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  return geom::Point{*x, *y};
}

CommandResult crop_drag_command(Session& session, const json::Value& params) {
  auto photo = active_photo(session, kDrag);
  if (!photo) return std::unexpected(std::move(photo.error()));
  const auto [W, H] = upright_size(session, *photo);
  std::optional<geom::CropHandle> handle;
  if (const json::Value* h = params.find("handle")) {
    if (const auto* n = h->if_u64(); n && *n < 9) handle = geom::crop_handle_from_number(static_cast<int>(*n));
    else if (const auto* text = h->if_string()) handle = geom::crop_handle_from_name(*text);
  }
  if (!handle) return std::unexpected(bad(kDrag, "unknown handle"));
  const auto from = crop_point(params, "from");
  if (!from) return std::unexpected(bad(kDrag, "`from` needs [x, y]"));
  const auto to = crop_point(params, "to");
  if (!to) return std::unexpected(bad(kDrag, "`to` needs [x, y]"));
  std::optional<Rect> start;
  if (const json::Value* s = params.find("start"); s && !s->is_null()) {
    const auto n = numbers(s);
    if (!n || n->size() != 4 || !std::ranges::all_of(*n, [](double v) { return std::isfinite(v); }))
      return std::unexpected(bad(kDrag, "`start` needs 4 numbers"));
    start = crop_normalised((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
  }
  const bool keep_ratio = flag_param(params, "keepRatio").value_or(false);
  return crop_commit(
      session, kDrag,
      [&](DevelopSettings& s) {
        const CropGeometry begin{start.value_or(s.crop.geometry.rect), s.crop.geometry.angle};
        std::optional<double> ratio;
        if (s.crop.aspect || keep_ratio) {
          const double r = (begin.rect.x1 - begin.rect.x0) * W / ((begin.rect.y1 - begin.rect.y0) * H);
          if (std::isfinite(r) && r > 0.0) ratio = r;
        }
        s.crop.geometry = geom::drag_crop(begin, *handle, *from, *to, W, H, ratio);
      },
      "Crop");
}

CommandResult crop_straighten_command(Session& session, const json::Value& params) {
  auto photo = active_photo(session, kStraighten);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto angle = f64_req(params, "angle", kStraighten);
  if (!angle) return std::unexpected(std::move(angle.error()));
  const auto [W, H] = upright_size(session, *photo);
  const double a = clamp_number(*angle, -45.0, 45.0, 0.0);
  return crop_commit(
      session, kStraighten,
      [&](DevelopSettings& s) { s.crop.geometry = CropGeometry::with_angle(s.crop.geometry, a, W, H); }, "Straighten");
}

CommandResult crop_auto_straighten_command(Session& session, const json::Value&) {
  auto photo = active_photo(session, kAutoStraighten);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto image = session.source_now(*photo, media::LEVEL_PREVIEW);
  if (!image) return std::unexpected(bad(kAutoStraighten, std::move(image.error())));
  const auto facts = source_facts(session, *photo);
  const auto level = pipeline::upright::level_degrees(**image, pipeline::lens_of(facts), settings_copy(session, *photo));
  if (!level || std::isnan(*level)) {
    json::Value out = json::Value::object();
    out.insert("changed", false);
    out.insert("reason", "no dominant horizontal or vertical lines");
    return out;
  }
  const double a = std::clamp(*level, -45.0, 45.0);
  json::Value nested = json::Value::object();
  nested.insert("angle", std::round(a * 100.0) / 100.0);
  if (auto done = session.execute(kStraighten, nested); !done) return std::unexpected(std::move(done.error()));
  json::Value out = json::Value::object();
  out.insert("angle", a);
  out.insert("changed", true);
  return out;
}

// A decimal number with nothing around it.
std::optional<double> crop_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint32_t crop_aspect_term(double value) {
  if (!(value >= 1.0)) return 1;
  return static_cast<std::uint32_t>(std::min(value, 4294967295.0));
}

CommandResult crop_aspect_command(Session& session, const json::Value& params) {
  auto photo = active_photo(session, kAspect);
  if (!photo) return std::unexpected(std::move(photo.error()));
  const auto [W, H] = upright_size(session, *photo);
  const bool locked = settings_copy(session, *photo).crop.aspect.has_value();
  const json::Value* given = params.find("aspect");
  const std::string* text = given ? given->if_string() : nullptr;

  std::optional<std::pair<std::uint32_t, std::uint32_t>> pair;
  if (text && (*text == "current" || (*text == "toggle" && !locked))) {
    return crop_commit(
        session, kAspect,
        [&](DevelopSettings& s) {
          const auto& r = s.crop.geometry.rect;
          s.crop.aspect = std::pair{crop_aspect_term(std::round(100.0 * (r.x1 - r.x0) * W)),
                                    crop_aspect_term(std::round(100.0 * (r.y1 - r.y0) * H))};
        },
        "Lock Crop Aspect");
  }
  if (text && (*text == "free" || *text == "toggle"))
    return crop_commit(session, kAspect, [](DevelopSettings& s) { s.crop.aspect.reset(); }, "Crop Aspect");
  if (text && *text == "original") {
    pair = std::pair{crop_aspect_term(std::round(100.0 * W)), crop_aspect_term(std::round(100.0 * H))};
  } else if (text) {
    const auto x = text->find('x');
    if (x == std::string::npos) return std::unexpected(bad(kAspect, "use WxH"));
    const auto w = crop_decimal(std::string_view(*text).substr(0, x));
    const auto h = crop_decimal(std::string_view(*text).substr(x + 1));
    if (!w || !h) return std::unexpected(bad(kAspect, "bad number"));
    auto tuple = aspect_tuple(*w, *h);
    if (!tuple) return std::unexpected(bad(kAspect, std::move(tuple.error())));
    pair = *tuple;
  } else if (given && given->is_array()) {
    const auto n = numbers(given);
    if (!n || n->size() != 2) return std::unexpected(bad(kAspect, "use [w, h] with two numbers"));
    auto tuple = aspect_tuple((*n)[0], (*n)[1]);
    if (!tuple) return std::unexpected(bad(kAspect, std::move(tuple.error())));
    pair = *tuple;
  } else {
    return std::unexpected(bad(kAspect, "missing aspect"));
  }
  const double w = pair->first, h = pair->second;
  // The ratio turned to the photo's own orientation.
  const bool landscape = H <= W;
  const double ratio = (landscape && w >= h) || (!landscape && w < h) ? w / h : h / w;
  return crop_commit(
      session, kAspect,
      [&](DevelopSettings& s) {
        s.crop.aspect = *pair;
        s.crop.geometry = geom::crop_fit_angle(W, H, s.crop.geometry.angle, ratio);
      },
      "Crop Aspect");
}

CommandResult crop_rotate_aspect_command(Session& session, const json::Value&) {
  auto photo = active_photo(session, kRotateAspect);
  if (!photo) return std::unexpected(std::move(photo.error()));
  const auto [W, H] = upright_size(session, *photo);
  return crop_commit(
      session, kRotateAspect,
      [&](DevelopSettings& s) {
        if (s.crop.aspect) std::swap(s.crop.aspect->first, s.crop.aspect->second);
        const auto& r = s.crop.geometry.rect;
        const double turned = ((r.y1 - r.y0) * H) / ((r.x1 - r.x0) * W);
        const std::optional<double> ratio =
            std::isfinite(turned) && turned > 0.0 ? std::optional<double>(turned) : std::nullopt;
        s.crop.geometry = geom::crop_fit_angle(W, H, s.crop.geometry.angle, ratio);
      },
      "Rotate Crop");
}

CommandResult crop_reset_command(Session& session, const json::Value&) {
  return crop_commit(
      session, kReset,
      [](DevelopSettings& s) {
        s.crop.geometry = CropGeometry{};
        s.crop.aspect.reset();
        s.crop.flip_h = false;
        s.crop.flip_v = false;
      },
      "Reset Crop");
}

}  // namespace

void bind_develop_crop(Binder& binder) {
  binder.bind(kSet, crop_set_command);
  binder.bind(kDrag, crop_drag_command);
  binder.bind(kStraighten, crop_straighten_command);
  binder.bind(kAutoStraighten, crop_auto_straighten_command);
  binder.bind(kAspect, crop_aspect_command);
  binder.bind(kRotateAspect, crop_rotate_aspect_command);
  binder.bind(kReset, crop_reset_command);
}

}  // namespace osprane::engine::cmd
