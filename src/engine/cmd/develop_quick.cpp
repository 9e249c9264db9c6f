// One control changed on many photos at once, each from its own value: a
// relative step (quick develop), or the Exposure that gives every target
// the active photo's total exposure. One undo step for all photos.
#include <cctype>
#include <charconv>
#include <cmath>
#include <span>
#include <string>

#include "develop/controls.h"
#include "engine/cmd/develop_common.h"
#include "engine/cmd/develop_quick.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace develop_cmd {

std::optional<double> exposure_value(const catalog::model::Photo& photo) {
  std::optional<double> t;
  const std::string_view text = photo.meta.shutter;
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  const auto decimal = [](std::string_view s) -> std::optional<double> {
    if (s.starts_with('+')) s.remove_prefix(1);
    double v = 0.0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  };
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto left = decimal(trimmed(text.substr(0, slash)));
    const auto right = decimal(trimmed(text.substr(slash + 1)));
    if (left && right) t = *left / *right;
  } else {
    std::string_view rest = trimmed(text);
    while (rest.ends_with('s')) rest.remove_suffix(1);
    t = decimal(trimmed(rest));
  }
  if (!t || !(*t > 0.0) || !photo.meta.aperture || !(*photo.meta.aperture > 0.0) || !photo.meta.iso ||
      *photo.meta.iso == 0)
    return std::nullopt;
  const double n = *photo.meta.aperture;
  return std::log2(*t * static_cast<double>(*photo.meta.iso) / (n * n));
}

}  // namespace develop_cmd

namespace {

using namespace develop_cmd;

constexpr std::string_view kQuick = "develop.quickAdjust";
constexpr std::string_view kMatch = "develop.matchExposure";
constexpr std::string_view kMatchLabel = "Match Total Exposures";

CommandResult quick_adjust_command(Session& session, const json::Value& params) {
  const auto control = str_param(params, "control");
  if (!control) return std::unexpected(bad(kQuick, "missing control"));
  const auto* known = develop::controls::find(*control);
  if (!known) return std::unexpected(bad(kQuick, "unknown control `" + *control + "`"));
  auto delta = f64_req(params, "delta", kQuick);
  if (!delta) return std::unexpected(std::move(delta.error()));
  const std::string label = "Quick Develop: " + std::string(known->label);
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  const bool wb = *control == "wb.temp" || *control == "wb.tint";

  std::vector<catalog::Op> records;
  for (PhotoId id : *targets) {
    if (!session.catalog.photo(id)) continue;
    DevelopSettings copy = settings_copy(session, id);
    const auto facts = source_facts(session, id);
    if (wb) prepare_wb_edit(copy, facts);
    const double current = develop::controls::get(copy, *control).value_or(known->default_value);
    const ControlPair pair{*control, current + *delta};
    apply_pairs(copy, std::span(&pair, 1), facts, upright_size(session, id));
    if (auto record = settings_record(session, id, std::move(copy), label)) records.push_back(std::move(*record));
  }
  const std::size_t changed = records.size();
  if (changed > 0)
    if (auto done = commit_batch(session, label, std::move(records)); !done)
      return std::unexpected(std::move(done.error()));
  json::Value out = json::Value::object();
  out.insert("changed", static_cast<std::uint64_t>(changed));
  return out;
}

CommandResult match_exposure_command(Session& session, const json::Value& params) {
  auto active = active_photo(session, kMatch);
  if (!active) return std::unexpected(std::move(active.error()));
  const auto reference = exposure_value(*session.catalog.photo(*active));
  if (!reference) return std::unexpected(bad(kMatch, "the active photo has no shutter / aperture / ISO"));
  const double total = *reference + settings_copy(session, *active).light.exposure;
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));

  std::vector<catalog::Op> records;
  json::Value skipped = json::Value::array();
  for (PhotoId id : *targets) {
    if (id == *active) continue;
    const auto photo = session.catalog.photo(id);
    const auto ev = photo ? exposure_value(*photo) : std::nullopt;
    if (!ev) {
      skipped.push_back(id);
      continue;
    }
    DevelopSettings copy = settings_copy(session, id);
    copy.light.exposure = clamp_number(total - *ev, -5.0, 5.0, copy.light.exposure);
    if (auto record = settings_record(session, id, std::move(copy), kMatchLabel)) records.push_back(std::move(*record));
  }
  const std::size_t changed = records.size();
  if (changed > 0)
    if (auto done = commit_batch(session, kMatchLabel, std::move(records)); !done)
      return std::unexpected(std::move(done.error()));
  json::Value out = json::Value::object();
  out.insert("changed", static_cast<std::uint64_t>(changed));
  out.insert("skipped", std::move(skipped));
  return out;
}

}  // namespace

void bind_develop_quick(Binder& binder) {
  binder.bind(kQuick, quick_adjust_command);
  binder.bind(kMatch, match_exposure_command);
}

}  // namespace osprane::engine::cmd
