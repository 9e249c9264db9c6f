// The develop family's value commands: writing and nudging controls,
// merging a settings document, resets, the process update, section
// switches and the begin/end/cancel protocol of slider drags. Handlers
// stay thin: read leniently, copy the settings, change the copy, hand it
// to the session.
#include <string>
#include <utility>
#include <vector>

#include "develop/controls.h"
#include "engine/cmd/develop_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "pipeline/source.h"
#include "pipeline/white_balance.h"

namespace osprane::engine::cmd {

namespace {

using namespace develop_cmd;  // NOLINT(google-build-using-namespace)
using catalog::Op;
namespace controls = ::osprane::develop::controls;
namespace dsettings = ::osprane::develop::settings;

// ---- develop.set, develop.adjust, develop.merge ----

CommandResult values_set(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.set";
  std::vector<ControlPair> pairs;
  auto control = str_param(params, "control");
  auto value = number_param(params, "value");
  if (control && value) pairs.push_back(ControlPair{std::move(*control), *value});
  if (const json::Value* values = params.find("values"); values != nullptr) {
    if (const json::Value::Object* entries = values->if_object()) {
      for (const auto& [key, entry] : *entries) {
        auto number = number_of(&entry);
        if (!number) return std::unexpected(bad(kId, "`" + key + "` must be a number"));
        pairs.push_back(ControlPair{key, *number});
      }
    }
  }
  if (pairs.empty()) return std::unexpected(bad(kId, "give `control`+`value` or `values`"));
  for (const ControlPair& pair : pairs) {
    if (controls::find(pair.id) == nullptr) return std::unexpected(bad(kId, "unknown control `" + pair.id + "`"));
  }
  const std::string label = pairs.size() == 1 ? std::string(controls::find(pairs.front().id)->label) : "Edit";

  const json::Value* ids = params.find("ids");
  if (ids != nullptr && ids->is_array()) {
    std::vector<Op> records;
    for (const json::Value& item : *ids->if_array()) {
      const std::uint64_t* photo = item.if_u64();
      if (photo == nullptr || !session.catalog.photo(*photo)) continue;
      DevelopSettings settings = settings_copy(session, *photo);
      apply_pairs(settings, pairs, source_facts(session, *photo), upright_size(session, *photo));
      if (auto record = settings_record(session, *photo, std::move(settings), label)) records.push_back(std::move(*record));
    }
    return null_or(commit_batch(session, label, std::move(records)));
  }
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings settings = settings_copy(session, *photo);
  apply_pairs(settings, pairs, source_facts(session, *photo), upright_size(session, *photo));
  return null_or(session.set_develop(*photo, std::move(settings), label));
}

CommandResult values_adjust(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.adjust";
  auto control = str_param(params, "control");
  if (!control) return std::unexpected(bad(kId, "missing control"));
  const controls::ControlSpec* spec = controls::find(*control);
  if (spec == nullptr) return std::unexpected(bad(kId, "unknown control"));
  auto delta = f64_req(params, "delta", kId);
  if (!delta) return std::unexpected(std::move(delta.error()));
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings settings = settings_copy(session, *photo);
  const auto facts = source_facts(session, *photo);
  const auto size = upright_size(session, *photo);
  const geom::CropGeometry before = settings.crop.geometry;
  if (*control == "wb.temp" || *control == "wb.tint") {
    prepare_wb_edit(settings, facts);
    settings.wb.mode = dsettings::WbMode::Custom;
  }
  const double current = controls::get(settings, *control).value_or(spec->default_value);
  controls::set(settings, *control, current + *delta);
  if (*control == "crop.angle") refit_crop(settings, before, size);
  return null_or(session.set_develop(*photo, std::move(settings), spec->label));
}

CommandResult values_merge(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.merge";
  const json::Value* patch = params.find("settings");
  if (patch == nullptr) return std::unexpected(bad(kId, "missing settings"));
  const std::string label = str_param(params, "label").value_or("Edit");
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto merged = settings_copy(session, *photo).merged(*patch);
  if (!merged) return std::unexpected(bad(kId, merged.error().display()));
  return null_or(session.set_develop(*photo, std::move(*merged), label));
}

// ---- Resets, process update, section switches ----

CommandResult values_reset(Session& session, const json::Value& params) {
  constexpr std::string_view kLabel = "Reset";
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<Op> records;
  for (PhotoId id : *targets) {
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    DevelopSettings reset;
    if (photo->import_look) {
      reset = **photo->import_look;
    } else {
      reset = photo->camera_defaults();
      const auto facts = source_facts(session, id);
      reset.wb = dsettings::WhiteBalance{dsettings::WbMode::AsShot, facts.as_shot.temperature, facts.as_shot.tint,
                                         dsettings::WbScale::Legacy};
      pipeline::white_balance::normalize_wb(reset, pipeline::wb_source(facts));
    }
    reset.process = dsettings::ProcessVersion{kCurrentProcessVersion};
    if (auto record = settings_record(session, id, std::move(reset), kLabel)) records.push_back(std::move(*record));
  }
  return null_or(commit_batch(session, kLabel, std::move(records)));
}

CommandResult values_update_process(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.updateProcess";
  constexpr std::string_view kLabel = "Update to Current Process";
  auto named = named_photos(session, params, kId);
  if (!named) return std::unexpected(std::move(named.error()));
  std::vector<PhotoId> photos;
  if (*named) {
    photos = std::move(**named);
    const bool any_old = std::any_of(photos.begin(), photos.end(), [&](PhotoId id) {
      auto p = session.catalog.photo(id);
      return p && p->develop->process.value < kCurrentProcessVersion;
    });
    if (!any_old) {
      return std::unexpected(EngineError::unavailable(kId, "already on the current process (version 2)"));
    }
  } else {
    auto targets = session.targets(params);
    if (!targets) return std::unexpected(std::move(targets.error()));
    photos = std::move(*targets);
  }
  std::vector<Op> records;
  for (PhotoId id : photos) {
    auto p = session.catalog.photo(id);
    if (!p || p->develop->process.value >= kCurrentProcessVersion) continue;
    DevelopSettings moved = *p->develop;
    moved.process = dsettings::ProcessVersion{kCurrentProcessVersion};
    if (auto record = settings_record(session, id, std::move(moved), kLabel)) records.push_back(std::move(*record));
  }
  const std::uint64_t changed = records.size();
  if (!records.empty()) {
    if (auto done = commit_batch(session, kLabel, std::move(records)); !done) return std::unexpected(done.error());
  }
  json::Value out = json::Value::object();
  out.insert("changed", changed);
  out.insert("process", static_cast<std::uint64_t>(kCurrentProcessVersion));
  return out;
}

std::string_view values_section_label(controls::Section section) {
  using S = controls::Section;
  switch (section) {
    case S::Light: return "Light";
    case S::Curve: return "Tone Curve";
    case S::Color: return "Color";
    case S::Mixer: return "Color Mixer";
    case S::BwMix: return "B&W Mixer";
    case S::Grading: return "Color Grading";
    case S::Effects: return "Effects";
    case S::Vignette: return "Vignette";
    case S::Grain: return "Grain";
    case S::Detail: return "Detail";
    case S::Optics: return "Optics";
    case S::Geometry: return "Geometry";
    case S::Profile: return "Profile";
    case S::Calibration: return "Calibration";
    case S::PointColor: return "Point Color";
    case S::RedEye: return "Red Eye";
  }
  return "Section";
}

CommandResult values_reset_section(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.resetSection";
  const json::Value* value = params.find("section");
  if (value == nullptr) return std::unexpected(bad(kId, "missing `section`"));
  auto section = controls::read_section(*value);
  if (!section) return std::unexpected(bad(kId, section.error().display()));
  const std::string label = "Reset " + std::string(values_section_label(*section));
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings settings = settings_copy(session, *photo);
  settings.reset_section(*section);
  return null_or(session.set_develop(*photo, std::move(settings), label));
}

CommandResult values_reset_control(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.resetControl";
  auto control = str_param(params, "control");
  if (!control) return std::unexpected(bad(kId, "missing control"));
  const controls::ControlSpec* spec = controls::find(*control);
  if (spec == nullptr) return std::unexpected(bad(kId, "unknown control"));
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings settings = settings_copy(session, *photo);
  const geom::CropGeometry before = settings.crop.geometry;
  const auto size = upright_size(session, *photo);
  controls::set(settings, *control, spec->default_value);
  if (*control == "crop.angle") refit_crop(settings, before, size);
  return null_or(session.set_develop(*photo, std::move(settings), spec->label));
}

CommandResult values_section_enabled(Session& session, const json::Value& params) {
  constexpr std::string_view kId = "develop.sectionEnabled";
  auto section = str_param(params, "section");
  if (!section) return std::unexpected(bad(kId, "missing section"));
  const bool enabled = flag_param(params, "enabled").value_or(true);
  auto photo = active_photo(session, kId);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings settings = settings_copy(session, *photo);
  settings.set_section_enabled(*section, enabled);
  return null_or(session.set_develop(*photo, std::move(settings), "Toggle Section"));
}

// ---- Interactions ----

CommandResult values_begin(Session& session, const json::Value& params) {
  const std::string label = str_param(params, "label").value_or("Edit");
  return null_or(session.begin_interaction(label));
}

CommandResult values_end(Session& session, const json::Value&) { return null_or(session.end_interaction()); }

CommandResult values_cancel(Session& session, const json::Value&) { return null_or(session.cancel_interaction()); }

}  // namespace

void bind_develop(Binder& binder) {
  binder.bind("develop.set", values_set);
  binder.bind("develop.adjust", values_adjust);
  binder.bind("develop.merge", values_merge);
  binder.bind("develop.reset", values_reset);
  binder.bind("develop.updateProcess", values_update_process);
  binder.bind("develop.resetSection", values_reset_section);
  binder.bind("develop.resetControl", values_reset_control);
  binder.bind("develop.sectionEnabled", values_section_enabled);
  binder.bind("develop.beginInteraction", values_begin);
  binder.bind("develop.endInteraction", values_end);
  binder.bind("develop.cancelInteraction", values_cancel);
}

}  // namespace osprane::engine::cmd
