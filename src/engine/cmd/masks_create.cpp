// mask.add, mask.addComponent, mask.component, mask.update and
// mask.brushStroke: masks built from shapes and painted strokes.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "engine/cmd/masks.h"
#include "engine/cmd/params.h"
#include "engine/cmd/table.h"
#include "engine/session.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine::cmd::masks {

namespace {

using develop::settings::MaskOp;

// Brush strokes longer than this are refused before anything is copied: a
// stroke is one drag of the pointer, which never comes near it.
constexpr std::size_t kMaxStrokePoints = 65536;

std::expected<MaskOp, EngineError> mkc_op(const json::Value& value) {
  auto op = json::from_value<MaskOp>(value);
  if (!op) return std::unexpected(bad("", op.error().display()));
  return *op;
}

MaskComponent mkc_component(MaskShape shape, MaskOp op, bool invert) {
  MaskComponent component;
  component.op = op;
  component.invert = invert;
  component.shape = std::move(shape);
  return component;
}

CommandResult mask_add_command(Session& session, const json::Value& params) {
  const std::string kind = str_param(params, "kind").value_or("radial");
  auto shape = shape_from(kind, params);
  if (!shape) return std::unexpected(std::move(shape.error()));
  auto later = resolve_ai(session, *shape);
  if (!later) return std::unexpected(std::move(later.error()));
  std::optional<std::string> name = str_param(params, "name");
  if (const auto* text = std::get_if<LaterText>(&*later)) {
    const auto photo = session.active();
    if (!photo) return std::unexpected(bad("", "no active photo"));
    auto queued = segment(session, [&] { return session.segment_text_later(*photo, false, 0, "add", name, text->text); });
    if (!queued) return std::unexpected(std::move(queued.error()));
    json::Value out = json::Value::object();
    out.insert("pending", true);
    return out;
  }
  auto active = active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  auto& [photo, settings] = *active;
  const std::uint32_t id = settings.next_mask_id();
  Mask mask;
  mask.id = id;
  mask.name = name ? *name : base::format("Mask {}", id);
  mask.components.push_back(mkc_component(std::move(*shape), MaskOp::Add, false));
  mask.adjust = mask_effects::new_mask_adjust(session, kind);
  settings.masks.push_back(std::move(mask));
  if (auto stored = session.set_develop(photo, std::move(settings), "Add Mask"); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  session.selected_mask = id;
  return queue_later(session, *later, id, 0, active_mask_answer(id));
}

CommandResult mask_add_component_command(Session& session, const json::Value& params) {
  const std::string kind = str_param(params, "kind").value_or("brush");
  const json::Value* op_value = params.is_object() ? params.find("op") : nullptr;
  auto op = mkc_op(op_value ? *op_value : json::Value("add"));
  if (!op) return std::unexpected(std::move(op.error()));
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  auto active = active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  if (auto found = find_mask(active->second, *target); !found) return std::unexpected(std::move(found.error()));
  auto shape = shape_from(kind, params);
  if (!shape) return std::unexpected(std::move(shape.error()));
  auto later = resolve_ai(session, *shape);
  if (!later) return std::unexpected(std::move(later.error()));
  if (const auto* text = std::get_if<LaterText>(&*later)) {
    const std::string op_text = str_param(params, "op").value_or("add");
    const std::uint64_t photo = active->first;
    auto queued = segment(session, [&] {
      return session.segment_text_later(photo, true, *target, op_text, std::nullopt, text->text);
    });
    if (!queued) return std::unexpected(std::move(queued.error()));
    json::Value out = json::Value::object();
    out.insert("pending", true);
    return out;
  }
  const bool invert = bool_param(params, "invert").value_or(false);
  std::size_t index = 0;
  auto answer = masks_edit(session, "Edit Mask", [&](DevelopSettings& settings, std::optional<std::uint32_t>&) {
    auto mask = find_mask(settings, *target);
    if (!mask) return std::expected<void, EngineError>(std::unexpected(std::move(mask.error())));
    index = (*mask)->components.size();
    (*mask)->components.push_back(mkc_component(std::move(*shape), *op, invert));
    return std::expected<void, EngineError>();
  });
  if (!answer) return answer;
  return queue_later(session, *later, *target, index, std::move(*answer));
}

CommandResult mask_component_command(Session& session, const json::Value& params) {
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto component = index_param(params, "component");
  if (!component) return std::unexpected(bad("", "missing component"));
  const auto action = str_param(params, "action");
  if (!action) return std::unexpected(bad("", "missing action"));
  std::optional<MaskOp> op;
  if (const json::Value* given = params.find("op")) {
    auto read = mkc_op(*given);
    if (!read) return std::unexpected(std::move(read.error()));
    op = *read;
  }
  static constexpr std::array<std::string_view, 5> kActions = {"op", "invert", "rename", "duplicate", "delete"};
  if (std::find(kActions.begin(), kActions.end(), *action) == kActions.end()) {
    return std::unexpected(
        bad("", "unknown action " + json::print(json::Value(*action)) + " (invert|duplicate|delete|rename|op)"));
  }
  std::string label;
  if (*action == "op") label = "Change Component Mode";
  if (*action == "invert") label = "Invert Component";
  if (*action == "rename") label = "Rename Component";
  if (*action == "duplicate") label = "Duplicate Component";
  if (*action == "delete") label = "Delete Component";
  return masks_edit(session, label, [&](DevelopSettings& settings, std::optional<std::uint32_t>& selected) {
    using Status = std::expected<void, EngineError>;
    auto mask = find_mask(settings, *target);
    if (!mask) return Status(std::unexpected(std::move(mask.error())));
    auto& components = (*mask)->components;
    if (*component >= components.size()) return Status(std::unexpected(bad("", "no such component")));
    const std::size_t i = static_cast<std::size_t>(*component);
    if (*action == "op") {
      if (!op) return Status(std::unexpected(bad("", "missing op")));
      components[i].op = *op;
    } else if (*action == "invert") {
      components[i].invert = !components[i].invert;
    } else if (*action == "rename") {
      const std::string name(base::trim_white_space(str_param(params, "name").value_or("")));
      components[i].name = name.empty() ? std::nullopt : std::optional<std::string>(name);
    } else if (*action == "duplicate") {
      MaskComponent copy = components[i];
      components.insert(components.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(copy));
    } else {
      components.erase(components.begin() + static_cast<std::ptrdiff_t>(i));
      if (components.empty()) {
        const auto at = *mask - settings.masks.data();
        settings.masks.erase(settings.masks.begin() + at);
        selected = settings.masks.empty() ? std::nullopt : std::optional<std::uint32_t>(settings.masks.back().id);
      }
    }
    return Status();
  });
}

CommandResult mask_update_command(Session& session, const json::Value& params) {
  const json::Value* given = params.is_object() ? params.find("shape") : nullptr;
  auto shape = json::from_value<MaskShape>(given ? *given : json::Value());
  if (!shape) return std::unexpected(bad("", shape.error().display()));
  const std::uint64_t component = index_param(params, "component").value_or(0);
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  return masks_edit(session, "Edit Mask", [&](DevelopSettings& settings, std::optional<std::uint32_t>&) {
    using Status = std::expected<void, EngineError>;
    auto mask = find_mask(settings, *target);
    if (!mask) return Status(std::unexpected(std::move(mask.error())));
    if (component >= (*mask)->components.size()) return Status(std::unexpected(bad("", "no such component")));
    (*mask)->components[static_cast<std::size_t>(component)].shape = std::move(*shape);
    return Status();
  });
}

// The pen pressures: clamped to 0..1, at most one per point.
std::expected<std::vector<float>, EngineError> mkc_pressure_list(const json::Value& params, std::size_t points) {
  const json::Value* given = params.find("pressure");
  if (given == nullptr || given->is_null()) return std::vector<float>{};
  const auto* items = given->if_array();
  if (items == nullptr) return std::unexpected(bad("", "pressure must be a list of numbers 0..1"));
  if (items->size() > points) return std::unexpected(bad("", "pressure has more values than points"));
  std::vector<float> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    const auto value = item.is_number() ? item.as_f64() : std::nullopt;
    if (!value || !std::isfinite(*value)) return std::unexpected(bad("", "pressure must be a list of numbers 0..1"));
    out.push_back(static_cast<float>(std::clamp(*value, 0.0, 1.0)));
  }
  return out;
}

CommandResult mask_brush_stroke_command(Session& session, const json::Value& params) {
  const json::Value* points = params.is_object() ? params.find("points") : nullptr;
  if (points == nullptr || !points->is_array()) return std::unexpected(bad("", "missing points"));
  if (points->if_array()->size() > kMaxStrokePoints) {
    return std::unexpected(bad("", base::format("too many points (at most {})", kMaxStrokePoints)));
  }
  BrushStroke stroke;
  stroke.points = point_list(*points);
  stroke.size = number_param(params, "size").value_or(0.03);
  stroke.feather = number_param(params, "feather").value_or(50.0);
  stroke.flow = number_param(params, "flow").value_or(100.0);
  stroke.density = number_param(params, "density").value_or(100.0);
  stroke.erase = bool_param(params, "erase").value_or(false);
  stroke.auto_mask = bool_param(params, "autoMask").value_or(false);
  auto pressure = mkc_pressure_list(params, stroke.points.size());
  if (!pressure) return std::unexpected(std::move(pressure.error()));
  stroke.pressure = std::move(*pressure);
  const bool connect = bool_param(params, "connect").value_or(false);

  const auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  const auto target = id_param(params) ? id_param(params) : session.selected_mask;
  auto active = active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  auto& settings = active->second;
  const std::uint32_t new_id = settings.next_mask_id();
  std::optional<std::uint32_t> selected = session.selected_mask;
  Mask* mask = nullptr;
  if (target) {
    auto found = find_mask(settings, *target);
    if (found) mask = *found;
  }
  if (mask == nullptr) {
    Mask fresh;
    fresh.id = new_id;
    fresh.name = base::format("Mask {}", new_id);
    fresh.adjust = mask_effects::new_mask_adjust(session, "brush");
    settings.masks.push_back(std::move(fresh));
    mask = &settings.masks.back();
    selected = new_id;
  }
  bool connected = false;
  MaskShape::Brush* brush = nullptr;
  for (auto it = mask->components.rbegin(); it != mask->components.rend(); ++it) {
    if ((brush = it->shape.as<MaskShape::Brush>()) != nullptr) break;
  }
  if (brush == nullptr) {
    MaskShape::Brush shape;
    shape.strokes.push_back(std::move(stroke));
    mask->components.push_back(mkc_component(MaskShape(std::move(shape)), MaskOp::Add, false));
  } else if (!connect || brush->strokes.empty() || brush->strokes.back().points.empty()) {
    brush->strokes.push_back(std::move(stroke));
  } else {
    auto joined = connected_strokes(brush->strokes.back(), stroke);
    develop::settings::append_strokes(brush->strokes, std::move(joined));
    connected = true;
  }
  if (auto stored = session.set_develop(active->first, std::move(settings), "Brush"); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  session.selected_mask = selected;
  json::Value out = active_mask_answer(selected);
  out.insert("connected", connected);
  return out;
}

}  // namespace

void bind_mask_create(Binder& binder) {
  binder.bind("mask.add", mask_add_command);
  binder.bind("mask.addComponent", mask_add_component_command);
  binder.bind("mask.component", mask_component_command);
  binder.bind("mask.update", mask_update_command);
  binder.bind("mask.brushStroke", mask_brush_stroke_command);
}

}  // namespace osprane::engine::cmd::masks
