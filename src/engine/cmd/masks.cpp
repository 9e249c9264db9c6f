#include "engine/cmd/masks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "engine/cmd/params.h"
#include "engine/segment/segmenter.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd::masks {

namespace {

const json::Value* mk_find(const json::Value& params, std::string_view key) {
  return params.is_object() ? params.find(key) : nullptr;
}

std::optional<double> mk_number(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->as_f64();
}

// A point pair only when both of its first two items are numbers; the
// whole default otherwise.
geom::Point mk_point_or(const json::Value& params, std::string_view key, geom::Point fallback) {
  return point_param(params, key).value_or(fallback);
}

double mk_number_or(const json::Value& params, std::string_view key, double fallback) {
  return number_param(params, key).value_or(fallback);
}

double mk_clamp(double value, double lo, double hi) {
  if (!std::isfinite(value)) return 0.0;
  return std::clamp(value, lo, hi);
}

}  // namespace

// ---- Parameters ----

std::optional<std::uint64_t> index_param(const json::Value& params, std::string_view key) {
  const json::Value* value = mk_find(params, key);
  if (value == nullptr) return std::nullopt;
  if (const auto* u = value->if_u64()) return *u;
  return std::nullopt;
}

std::optional<std::uint32_t> id_param(const json::Value& params) {
  if (auto id = index_param(params, "id")) return static_cast<std::uint32_t>(*id & 0xffffffffull);
  return std::nullopt;
}

std::optional<bool> bool_param(const json::Value& params, std::string_view key) {
  const json::Value* value = mk_find(params, key);
  if (value == nullptr) return std::nullopt;
  if (const auto* b = value->if_bool()) return *b;
  return std::nullopt;
}

std::optional<double> number_param(const json::Value& params, std::string_view key) {
  return mk_number(mk_find(params, key));
}

std::optional<geom::Point> point_of(const json::Value& value) {
  const auto* items = value.if_array();
  if (items == nullptr || items->size() < 2) return std::nullopt;
  const auto x = mk_number(&(*items)[0]);
  const auto y = mk_number(&(*items)[1]);
  if (!x || !y) return std::nullopt;
  return geom::Point{*x, *y};
}

std::optional<geom::Point> point_param(const json::Value& params, std::string_view key) {
  const json::Value* value = mk_find(params, key);
  if (value == nullptr) return std::nullopt;
  return point_of(*value);
}

std::vector<geom::Point> point_list(const json::Value& array) {
  std::vector<geom::Point> out;
  const auto* items = array.if_array();
  if (items == nullptr) return out;
  for (const auto& item : *items) {
    if (auto point = point_of(item)) out.push_back(*point);
  }
  return out;
}

std::vector<std::array<double, 3>> sample_list(const json::Value& array) {
  std::vector<std::array<double, 3>> out;
  const auto* items = array.if_array();
  if (items == nullptr) return out;
  for (const auto& item : *items) {
    const auto* values = item.if_array();
    if (values == nullptr || values->size() < 3) continue;
    const auto a = mk_number(&(*values)[0]);
    const auto b = mk_number(&(*values)[1]);
    const auto c = mk_number(&(*values)[2]);
    if (a && b && c) out.push_back({*a, *b, *c});
  }
  return out;
}

std::vector<segment::Click> clicks_of(const std::vector<geom::Point>& include,
                                      const std::vector<geom::Point>& exclude) {
  std::vector<segment::Click> out;
  out.reserve(include.size() + exclude.size());
  for (const auto& p : include) out.push_back({p.x, p.y, true});
  for (const auto& p : exclude) out.push_back({p.x, p.y, false});
  return out;
}

// ---- The target mask ----

std::expected<std::uint32_t, EngineError> mask_id(const json::Value& params, std::optional<std::uint32_t> selected) {
  if (auto id = id_param(params)) return *id;
  if (selected) return *selected;
  return std::unexpected(bad("", "no mask selected (give `id`)"));
}

std::expected<Mask*, EngineError> find_mask(DevelopSettings& settings, std::uint32_t id) {
  auto it = std::find_if(settings.masks.begin(), settings.masks.end(), [&](const Mask& m) { return m.id == id; });
  if (it == settings.masks.end()) return std::unexpected(bad("", base::format("no mask {}", id)));
  return &*it;
}

std::expected<std::pair<std::uint64_t, DevelopSettings>, EngineError> active_settings(const Session& session) {
  const auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  const auto shared = session.develop_of(*photo);
  return std::pair<std::uint64_t, DevelopSettings>{*photo, shared ? *shared : DevelopSettings{}};
}

// ---- Ranges ----

LocalAdjustments clamp_local(LocalAdjustments a) {
  a.exposure = mk_clamp(a.exposure, -4.0, 4.0);
  for (double* v : {&a.temp, &a.tint, &a.contrast, &a.highlights, &a.shadows, &a.whites, &a.blacks, &a.texture,
                    &a.clarity, &a.dehaze, &a.hue, &a.saturation, &a.sharpness, &a.noise, &a.moire, &a.defringe}) {
    *v = mk_clamp(*v, -100.0, 100.0);
  }
  a.color_hue = mk_clamp(a.color_hue, 0.0, 360.0);
  a.color_sat = mk_clamp(a.color_sat, 0.0, 100.0);
  a.amount = mk_clamp(a.amount, 0.0, 200.0);
  return a;
}

// ---- Shapes ----

std::string unknown_kind_message(std::string_view kind) {
  return base::format(
      "unknown mask kind `{}` (brush|linear|radial|sky|subject|background|luminanceRange|colorRange|object|prompt)",
      kind);
}

std::optional<SegMask> seg_param(const json::Value& params) {
  const json::Value* value = mk_find(params, "seg");
  if (value == nullptr) return std::nullopt;
  auto read = json::from_value<SegMask>(*value);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::expected<MaskShape, EngineError> shape_from(std::string_view kind, const json::Value& params) {
  if (kind == "brush") return MaskShape(MaskShape::Brush{});
  if (kind == "linear") {
    return MaskShape(MaskShape::Linear{mk_point_or(params, "start", {0.5, 0.25}), mk_point_or(params, "end", {0.5, 0.6})});
  }
  if (kind == "radial") {
    MaskShape::Radial r;
    r.center = mk_point_or(params, "center", {0.5, 0.5});
    r.rx = mk_number_or(params, "rx", 0.22);
    r.ry = mk_number_or(params, "ry", 0.16);
    r.angle = mk_number_or(params, "angle", 0.0);
    r.feather = mk_number_or(params, "feather", 50.0);
    r.invert = bool_param(params, "invert").value_or(false);
    return MaskShape(std::move(r));
  }
  if (kind == "colorRange") {
    MaskShape::ColorRange c;
    if (const json::Value* samples = mk_find(params, "samples")) c.samples = sample_list(*samples);
    c.refine = mk_number_or(params, "refine", 50.0);
    return MaskShape(std::move(c));
  }
  if (kind == "luminanceRange") {
    MaskShape::LuminanceRange l;
    l.lo = mk_number_or(params, "lo", 0.6);
    l.hi = mk_number_or(params, "hi", 1.0);
    l.lo_feather = mk_number_or(params, "loFeather", 0.1);
    l.hi_feather = mk_number_or(params, "hiFeather", 0.1);
    return MaskShape(std::move(l));
  }
  if (kind == "subject") return MaskShape(MaskShape::Subject{});
  if (kind == "sky") return MaskShape(MaskShape::Sky{});
  if (kind == "background") return MaskShape(MaskShape::Background{});
  if (kind == "object") {
    MaskShape::Object o;
    if (const json::Value* points = mk_find(params, "points")) o.hint = point_list(*points);
    if (const json::Value* exclude = mk_find(params, "exclude")) o.exclude = point_list(*exclude);
    o.seg = seg_param(params);
    return MaskShape(std::move(o));
  }
  if (kind == "prompt") {
    MaskShape::Prompt p;
    p.text = std::string(base::trim_white_space(str_param(params, "text").value_or("")));
    p.seg = seg_param(params);
    return MaskShape(std::move(p));
  }
  return std::unexpected(bad("", unknown_kind_message(kind)));
}

// ---- AI ----

std::expected<void, EngineError> require_model(Session& session) {
  auto ready = session.segmenter->require_model();
  if (!ready) return std::unexpected(std::move(ready.error()));
  return {};
}

std::expected<Later, EngineError> resolve_ai(Session& session, MaskShape& shape) {
  const auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  const bool background = session.segmenter->background;
  if (auto* object = shape.as<MaskShape::Object>(); object && !object->seg) {
    if (auto ready = require_model(session); !ready) return std::unexpected(std::move(ready.error()));
    if (!object->hint.empty()) {
      if (background) {
        LaterClicks later{std::move(object->hint), std::move(object->exclude)};
        object->hint.clear();
        object->exclude.clear();
        return Later(std::move(later));
      }
      auto seg = session.segment_clicks(*photo, clicks_of(object->hint, object->exclude));
      if (!seg) return std::unexpected(EngineError::message(std::move(seg.error())));
      object->seg = std::move(*seg);
      return Later(LaterNothing{});
    }
    if (background) {
      auto started = segment(session, [&] { return session.segment_prepare(*photo); });
      if (!started) return std::unexpected(std::move(started.error()));
    }
    return Later(LaterNothing{});
  }
  if (auto* prompt = shape.as<MaskShape::Prompt>(); prompt && !prompt->seg) {
    if (auto ready = require_model(session); !ready) return std::unexpected(std::move(ready.error()));
    if (!background) {
      auto found = session.segment_text(*photo, prompt->text);
      if (!found) return std::unexpected(EngineError::message(std::move(found.error())));
      if (!*found) {
        return std::unexpected(
            EngineError::message(base::format("nothing matching “{}” was found in this photo", prompt->text)));
      }
      prompt->seg = std::move(**found);
      return Later(LaterNothing{});
    }
    if (prompt->text.empty()) return std::unexpected(EngineError::message("describe what to select"));
    return Later(LaterText{prompt->text});
  }
  return Later(LaterNothing{});
}

MaskAnswer queue_later(Session& session, const Later& later, std::uint32_t mask, std::size_t component,
                       json::Value answer) {
  const auto* clicks = std::get_if<LaterClicks>(&later);
  if (clicks == nullptr) return answer;
  const auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  auto queued = segment(session, [&] {
    return session.segment_clicks_later(*photo, mask, component, clicks->include, clicks->exclude);
  });
  if (!queued) return std::unexpected(std::move(queued.error()));
  answer.insert("pending", true);
  return answer;
}

// ---- The edit frame ----

json::Value active_mask_answer(std::optional<std::uint32_t> selected) {
  json::Value out = json::Value::object();
  out.insert("activeMask", selected ? json::Value(*selected) : json::Value());
  return out;
}

MaskAnswer masks_edit(Session& session, std::string_view label, Edit edit) {
  auto active = active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  auto& [photo, settings] = *active;
  std::optional<std::uint32_t> selected = session.selected_mask;
  if (auto edited = edit(settings, selected); !edited) return std::unexpected(std::move(edited.error()));
  if (auto stored = session.set_develop(photo, std::move(settings), label); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  session.selected_mask = selected;
  return active_mask_answer(selected);
}

// ---- Brush strokes ----

std::vector<BrushStroke> connected_strokes(const BrushStroke& previous, const BrushStroke& next) {
  std::vector<BrushStroke> out;
  if (next.points.empty() || previous.points.empty()) {
    out.push_back(next);
    return out;
  }
  const geom::Point p = previous.points.back();
  const bool with_pressure = !previous.pressure.empty() || !next.pressure.empty();
  const float pa = previous.pressure.empty() ? 1.0f : previous.pressure_at(previous.points.size() - 1);
  const float pb = next.pressure_at(0);
  const bool same = std::abs(next.size - previous.size) <= 1e-9 && std::abs(next.feather - previous.feather) <= 1e-9 &&
                    std::abs(next.flow - previous.flow) <= 1e-9;
  if (same) {
    BrushStroke joined = next;
    joined.points.insert(joined.points.begin(), p);
    joined.pressure.clear();
    if (with_pressure) {
      joined.pressure.reserve(next.points.size() + 1);
      joined.pressure.push_back(pa);
      for (std::size_t i = 0; i < next.points.size(); ++i) joined.pressure.push_back(next.pressure_at(i));
    }
    out.push_back(std::move(joined));
    return out;
  }
  double s = 0.0;
  if (next.size > 0.0 && previous.size > 0.0) {
    s = std::abs(std::log(next.size / previous.size)) / 0.04879016416943205;
  }
  double m = std::isfinite(s) ? std::max(s, 1.0) : 1.0;
  const double dfeather = std::abs(next.feather - previous.feather) / 2.0;
  if (std::isfinite(dfeather)) m = std::max(m, dfeather);
  const double dflow = std::abs(next.flow - previous.flow) / 2.0;
  if (std::isfinite(dflow)) m = std::max(m, dflow);
  const double up = std::ceil(m);
  const std::size_t n = !(up >= 1.0) ? 1 : (up >= 64.0 ? 64 : static_cast<std::size_t>(up));
  const geom::Point f = next.points.front();
  const double dn = static_cast<double>(n);
  out.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = static_cast<double>(i) / dn;
    const double b = static_cast<double>(i + 1) / dn;
    BrushStroke piece;
    piece.points = {{p.x + (f.x - p.x) * a, p.y + (f.y - p.y) * a}, {p.x + (f.x - p.x) * b, p.y + (f.y - p.y) * b}};
    piece.size = previous.size + (next.size - previous.size) * b;
    piece.feather = previous.feather + (next.feather - previous.feather) * b;
    piece.flow = previous.flow + (next.flow - previous.flow) * b;
    piece.density = next.density;
    piece.erase = next.erase;
    piece.auto_mask = next.auto_mask;
    if (with_pressure) {
      piece.pressure = {static_cast<float>(pa + (pb - pa) * a), static_cast<float>(pa + (pb - pa) * b)};
    }
    out.push_back(std::move(piece));
  }
  if (next.points.size() >= 2) out.push_back(next);
  return out;
}

}  // namespace osprane::engine::cmd::masks
