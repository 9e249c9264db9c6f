// mask.sampleColor, mask.objectPoint, mask.refineDetail, mask.refine and
// the segmentation model's commands.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/format.h"
#include "engine/cmd/masks.h"
#include "engine/cmd/params.h"
#include "engine/cmd/table.h"
#include "engine/media.h"
#include "engine/segment/segmenter.h"
#include "engine/session.h"
#include "pipeline/render.h"

namespace osprane::engine::cmd::masks {

namespace {

using Status = std::expected<void, EngineError>;

CommandResult mask_sample_color_command(Session& session, const json::Value& params) {
  auto x = f64_req(params, "x", "");
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = f64_req(params, "y", "");
  if (!y) return std::unexpected(std::move(y.error()));
  const bool add = bool_param(params, "add").value_or(false);
  const auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  auto image = session.source_now(*photo, media::LEVEL_THUMB);
  if (!image) return std::unexpected(bad("", std::move(image.error())));
  const pipeline::SourceInfo info = session.source_info(*photo);
  const auto shared = session.develop_of(*photo);
  const DevelopSettings current = shared ? *shared : DevelopSettings{};
  pipeline::RenderRequest request;
  request.width = 384;
  request.height = 384;
  const auto sample = pipeline::color_range_sample(**image, info, current, request, *x, *y);
  if (!sample) return std::unexpected(bad("", "the point is outside the photo"));
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto component = index_param(params, "component");
  std::vector<std::array<double, 3>> samples;
  auto edited = masks_edit(session, "Color Range", [&](DevelopSettings& settings, std::optional<std::uint32_t>&) {
    auto mask = find_mask(settings, *target);
    if (!mask) return Status(std::unexpected(std::move(mask.error())));
    MaskShape::ColorRange* range = nullptr;
    auto& components = (*mask)->components;
    if (component) {
      if (*component < components.size()) range = components[*component].shape.as<MaskShape::ColorRange>();
      if (range == nullptr) return Status(std::unexpected(bad("", "not a colour range component")));
    } else {
      for (auto& c : components) {
        if ((range = c.shape.as<MaskShape::ColorRange>()) != nullptr) break;
      }
      if (range == nullptr) return Status(std::unexpected(bad("", "the mask has no colour range")));
    }
    const std::array<double, 3> picked{sample->l, sample->a, sample->b};
    if (add) {
      if (range->samples.size() < kMaxColorSamples) range->samples.push_back(picked);
    } else {
      range->samples = {picked};
    }
    samples = range->samples;
    return Status();
  });
  if (!edited) return edited;
  json::Value list = json::Value::array();
  for (const auto& s : samples) {
    json::Value item = json::Value::array();
    for (double v : s) item.push_back(v);
    list.push_back(std::move(item));
  }
  json::Value out = json::Value::object();
  out.insert("samples", std::move(list));
  return out;
}

CommandResult mask_object_point_command(Session& session, const json::Value& params) {
  auto x = f64_req(params, "x", "");
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = f64_req(params, "y", "");
  if (!y) return std::unexpected(std::move(y.error()));
  if (!(*x >= 0.0 && *x <= 1.0 && *y >= 0.0 && *y <= 1.0)) {
    return std::unexpected(bad("", "the point is outside the photo"));
  }
  const bool exclude = bool_param(params, "exclude").value_or(false);
  const auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto shared = session.develop_of(*photo);
  DevelopSettings current = shared ? *shared : DevelopSettings{};
  auto mask = find_mask(current, *target);
  if (!mask) return std::unexpected(std::move(mask.error()));
  std::optional<std::size_t> index;
  for (std::size_t i = (*mask)->components.size(); i-- > 0;) {
    if ((*mask)->components[i].shape.is<MaskShape::Object>()) {
      index = i;
      break;
    }
  }
  if (!index) return std::unexpected(bad("", "the mask has no Object selection (add one first)"));
  const auto& object = *(*mask)->components[*index].shape.as<MaskShape::Object>();
  std::vector<geom::Point> include = object.hint;
  std::vector<geom::Point> excluded = object.exclude;
  const auto& pending = session.segmenter->pending;
  if (pending && pending->photo == *photo && pending->mask == *target && pending->component == *index) {
    include = pending->positive;
    excluded = pending->negative;
  }
  if (include.size() + excluded.size() >= kMaxObjectClicks) {
    return std::unexpected(EngineError::message(
        base::format("an Object selection takes at most {} clicks; start a new one", kMaxObjectClicks)));
  }
  (exclude ? excluded : include).push_back({*x, *y});
  json::Value out = json::Value::object();
  out.insert("exclude", excluded.size());
  out.insert("include", include.size());
  if (session.segmenter->background && !include.empty()) {
    auto queued = segment(session, [&] {
      return session.segment_clicks_later(*photo, *target, *index, include, excluded);
    });
    if (!queued) return std::unexpected(std::move(queued.error()));
    out.insert("pending", true);
    return out;
  }
  std::optional<SegMask> seg;
  if (!include.empty()) {
    auto found = segment(session, [&] { return session.segment_clicks(*photo, clicks_of(include, excluded)); });
    if (!found) return std::unexpected(std::move(found.error()));
    seg = std::move(*found);
  }
  const std::uint32_t id = *target;
  const std::size_t at = *index;
  auto edited = masks_edit(session, "Object Mask", [&](DevelopSettings& settings, std::optional<std::uint32_t>&) {
    auto m = find_mask(settings, id);
    if (!m) return Status(std::unexpected(std::move(m.error())));
    if (at >= (*m)->components.size()) return Status(std::unexpected(bad("", "no such component")));
    auto& shape = (*m)->components[at].shape;
    const double edge = shape.is<MaskShape::Object>() ? shape.as<MaskShape::Object>()->edge : 0.0;
    MaskShape::Object next;
    next.hint = include;
    next.exclude = excluded;
    next.seg = std::move(seg);
    next.edge = edge;
    shape = MaskShape(std::move(next));
    return Status();
  });
  if (!edited) return edited;
  return out;
}

CommandResult mask_refine_detail_command(Session& session, const json::Value& params) {
  const auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto shared = session.develop_of(*photo);
  DevelopSettings current = shared ? *shared : DevelopSettings{};
  auto mask = find_mask(current, *target);
  if (!mask) return std::unexpected(std::move(mask.error()));
  std::optional<std::uint64_t> component = index_param(params, "component");
  if (!component) {
    for (std::size_t i = (*mask)->components.size(); i-- > 0;) {
      const auto& shape = (*mask)->components[i].shape;
      if (shape.is<MaskShape::Object>() || shape.is<MaskShape::Prompt>()) {
        component = i;
        break;
      }
    }
  }
  if (!component) return std::unexpected(bad("", "the mask has no Object or Describe selection"));
  if (auto ready = require_model(session); !ready) return std::unexpected(std::move(ready.error()));
  auto started = session.segment_detail(*photo, *target, *component);
  if (!started) return std::unexpected(EngineError::message(std::move(started.error())));
  json::Value out = json::Value::object();
  out.insert("started", *started);
  return out;
}

CommandResult mask_refine_command(Session& session, const json::Value& params) {
  const double value = number_param(params, "value").value_or(0.0);
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  return masks_edit(session, "Refine Edges", [&](DevelopSettings& settings, std::optional<std::uint32_t>&) {
    auto mask = find_mask(settings, *target);
    if (!mask) return Status(std::unexpected(std::move(mask.error())));
    (*mask)->refine = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
    return Status();
  });
}

CommandResult segment_prepare_command(Session& session, const json::Value&) {
  const auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  if (auto ready = require_model(session); !ready) return std::unexpected(std::move(ready.error()));
  if (auto prepared = session.segment_prepare(*photo); !prepared) {
    return std::unexpected(EngineError::message(std::move(prepared.error())));
  }
  json::Value out = json::Value::object();
  out.insert("busy", session.segmenter->busy());
  return out;
}

CommandResult segment_status_command(Session& session, const json::Value&) {
  auto& seg = *session.segmenter;
  json::Value out = json::Value::object();
  out.insert("available", true);
  out.insert("installed", seg.installed());
  out.insert("dir", seg.model_folder ? json::Value(seg.model_folder->string()) : json::Value());
  const auto remote = seg.remote_endpoint();
  out.insert("remote", remote ? json::Value(*remote) : json::Value());
  out.insert("loaded", seg.loaded());
  out.insert("busy", seg.busy());
  out.insert("analyzing", seg.analyzing());
  out.insert("sizeBytes", kSam3SizeBytes);
  out.insert("license", std::string(kSam3Licence));
  out.insert("licenseUrl", std::string(kSam3LicenceUrl));
  out.insert("mirrors", seg.mirrors().size());
  out.insert("download", segment::to_json(seg.download_status()));
  return out;
}

CommandResult segment_download_command(Session& session, const json::Value& params) {
  if (bool_param(params, "acknowledged") != std::optional<bool>(true)) {
    return std::unexpected(bad(
        "", base::format("the SAM 3 model is a {:.1f} GB download under Meta's {} ({}): pass `acknowledged: true` once "
                         "the user has agreed to download it",
                         static_cast<double>(kSam3SizeBytes) / 1e9, kSam3Licence, kSam3LicenceUrl)));
  }
  auto& seg = *session.segmenter;
  auto started = seg.start_download(session.activity);
  if (!started) return std::unexpected(EngineError::message(std::move(started.error())));
  json::Value out = json::Value::object();
  out.insert("downloading", seg.download_status().running);
  out.insert("installed", seg.installed());
  out.insert("started", *started);
  return out;
}

CommandResult segment_cancel_command(Session& session, const json::Value&) {
  json::Value out = json::Value::object();
  out.insert("cancelled", session.segmenter->cancel_download());
  return out;
}

}  // namespace

void bind_mask_ai(Binder& binder) {
  binder.bind("mask.sampleColor", mask_sample_color_command);
  binder.bind("mask.objectPoint", mask_object_point_command);
  binder.bind("mask.refineDetail", mask_refine_detail_command);
  binder.bind("mask.refine", mask_refine_command);
  binder.bind("segment.prepare", segment_prepare_command);
  binder.bind("segment.model.status", segment_status_command);
  binder.bind("segment.model.download", segment_download_command);
  binder.bind("segment.model.cancel", segment_cancel_command);
}

}  // namespace osprane::engine::cmd::masks
