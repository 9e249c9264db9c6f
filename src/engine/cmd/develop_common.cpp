#include "engine/cmd/develop_common.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/contract.h"
#include "develop/controls.h"
#include "engine/cmd/params.h"
#include "engine/cmd/rules.h"
#include "engine/media.h"
#include "engine/session.h"
#include "geom/orientation.h"
#include "pipeline/source.h"
#include "pipeline/white_balance.h"

namespace osprane::engine::cmd::develop_cmd {

namespace {

namespace ops = catalog::ops;
using develop::presets::SettingsGroup;

constexpr std::string_view kFirstRow = "develop.set";
constexpr std::size_t kFamilyRows = 52;

}  // namespace

std::span<const CommandSpec> specs() {
  const std::span<const CommandSpec> all = command_specs();
  const auto first = std::find_if(all.begin(), all.end(), [](const CommandSpec& s) { return s.id == kFirstRow; });
  base::require(first != all.end() && static_cast<std::size_t>(all.end() - first) >= kFamilyRows, "the develop rows are in the table");
  return all.subspan(static_cast<std::size_t>(first - all.begin()), kFamilyRows);
}

std::optional<std::string> has_outdated_process(const Session& session) {
  auto reason = check(Rule::HasOutdatedProcess, session.availability_context());
  if (!reason) return std::nullopt;
  return std::string(*reason);
}

// ---- Lenient readers ----

std::optional<double> number_of(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->as_f64();
}

std::optional<double> number_param(const json::Value& params, std::string_view key) {
  return number_of(params.find(key));
}

std::optional<bool> flag_param(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  if (value == nullptr) return std::nullopt;
  if (const bool* b = value->if_bool()) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> whole_param(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  if (value == nullptr) return std::nullopt;
  if (const std::uint64_t* n = value->if_u64()) return *n;
  return std::nullopt;
}

std::optional<std::pair<double, double>> point_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  const json::Value::Array* items = value->if_array();
  if (items == nullptr || items->size() < 2) return std::nullopt;
  auto x = number_of(&(*items)[0]);
  auto y = number_of(&(*items)[1]);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

std::optional<std::vector<double>> numbers(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  const json::Value::Array* items = value->if_array();
  if (items == nullptr) return std::nullopt;
  std::vector<double> out;
  out.reserve(items->size());
  for (const json::Value& item : *items) {
    auto n = number_of(&item);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

double clamp_number(double value, double lo, double hi, double fallback) {
  if (std::isnan(value)) return fallback;
  return std::clamp(value, lo, hi);
}

std::expected<std::optional<std::vector<SettingsGroup>>, EngineError> groups_param(const json::Value& params,
                                                                                   std::string_view id) {
  const json::Value* value = params.find("groups");
  if (value == nullptr || value->is_null()) return std::optional<std::vector<SettingsGroup>>{};
  auto groups = develop::presets::read_groups(*value);
  if (!groups) return std::unexpected(bad(id, "invalid `groups`: " + groups.error().display()));
  return std::optional<std::vector<SettingsGroup>>{std::move(*groups)};
}

// ---- Choosing photos ----

std::expected<PhotoId, EngineError> active_photo(const Session& session, std::string_view id) {
  if (auto photo = session.active()) return *photo;
  return std::unexpected(bad(id, "no active photo"));
}

std::expected<std::optional<std::vector<PhotoId>>, EngineError> named_photos(const Session& session,
                                                                           const json::Value& params,
                                                                           std::string_view id) {
  const json::Value* ids = params.find("ids");
  const json::Value* single = params.find("id");
  const bool has_ids = ids != nullptr && !ids->is_null();
  const bool has_id = single != nullptr && !single->is_null();
  if (!has_ids && !has_id) return std::optional<std::vector<PhotoId>>{};
  std::vector<const json::Value*> candidates;
  if (has_ids) {
    const json::Value::Array* list = ids->if_array();
    if (list == nullptr) return std::unexpected(bad(id, "`ids` must be a list of photo ids"));
    candidates.reserve(list->size());
    for (const json::Value& item : *list) candidates.push_back(&item);
  } else {
    candidates.push_back(single);
  }
  if (candidates.empty()) return std::unexpected(bad(id, "`ids` names no photos"));
  std::vector<PhotoId> out;
  out.reserve(candidates.size());
  for (const json::Value* candidate : candidates) {
    const std::uint64_t* photo = candidate->if_u64();
    if (photo == nullptr || !session.catalog.photo(*photo)) {
      return std::unexpected(bad(id, "no such photo " + json::print(*candidate)));
    }
    out.push_back(*photo);
  }
  return std::optional<std::vector<PhotoId>>{std::move(out)};
}

// ---- Facts of a photo ----

DevelopSettings settings_copy(const Session& session, PhotoId photo) {
  if (auto shared = session.develop_of(photo)) return *shared;
  return DevelopSettings::defaults();
}

std::pair<double, double> upright_size_with(const Session& session, PhotoId photo, const DevelopSettings& settings) {
  auto record = session.catalog.photo(photo);
  if (!record) return {3.0, 2.0};
  const double w = std::max<double>(record->width, 1.0);
  const double h = std::max<double>(record->height, 1.0);
  if (geom::swaps_axes(settings.orientation)) return {h, w};
  return {w, h};
}

std::pair<double, double> upright_size(const Session& session, PhotoId photo) {
  auto record = session.catalog.photo(photo);
  if (!record) return {3.0, 2.0};
  return upright_size_with(session, photo, *record->develop);
}

pipeline::SourceInfo source_facts(const Session& session, PhotoId photo) {
  auto record = session.catalog.photo(photo);
  if (!record) return pipeline::SourceInfo{};
  pipeline::SourceInfo info = media::source_info(*record);
  if (session.media) return session.media->source_facts(photo, std::move(info));
  return info;
}

// ---- Shared edits ----

void prepare_wb_edit(DevelopSettings& settings, const pipeline::SourceInfo& facts) {
  pipeline::white_balance::normalize_wb(settings, pipeline::wb_source(facts));
  if (settings.wb.mode == develop::settings::WbMode::AsShot) {
    settings.wb.temp = facts.as_shot.temperature;
    settings.wb.tint = facts.as_shot.tint;
  }
}

namespace {

bool is_wb_control(std::string_view id) { return id == "wb.temp" || id == "wb.tint"; }

}  // namespace

void apply_pairs(DevelopSettings& settings, std::span<const ControlPair> pairs, const pipeline::SourceInfo& facts,
                 std::pair<double, double> size) {
  const geom::CropGeometry before = settings.crop.geometry;
  const bool touches_wb = std::any_of(pairs.begin(), pairs.end(), [](const ControlPair& p) { return is_wb_control(p.id); });
  const bool touches_angle = std::any_of(pairs.begin(), pairs.end(), [](const ControlPair& p) { return p.id == "crop.angle"; });
  if (touches_wb) prepare_wb_edit(settings, facts);
  for (const ControlPair& pair : pairs) {
    develop::controls::set(settings, pair.id, pair.value);
    if (is_wb_control(pair.id)) settings.wb.mode = develop::settings::WbMode::Custom;
  }
  if (touches_angle) refit_crop(settings, before, size);
}

void refit_crop(DevelopSettings& settings, const geom::CropGeometry& before, std::pair<double, double> size) {
  settings.crop.geometry = geom::CropGeometry::with_angle(before, settings.crop.geometry.angle, size.first, size.second);
}

std::expected<void, EngineError> commit_batch(Session& session, std::string_view label,
                                              std::vector<catalog::Op> records) {
  return session.commit(label, catalog::Op(ops::Batch{std::move(records)}));
}

std::optional<catalog::Op> settings_record(const Session& session, PhotoId photo, DevelopSettings settings,
                                           std::string_view label) {
  return session.develop_op(photo, develop::settings::share(std::move(settings)), label);
}

CommandResult null_or(std::expected<void, EngineError> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return json::Value();
}

}  // namespace osprane::engine::cmd::develop_cmd
