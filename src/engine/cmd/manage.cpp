// photo.renameTokens, photo.renamePreview, photo.rename,
// photo.setCaptureTime and the label-name commands.
#include "engine/cmd/manage.h"

#include <cmath>
#include <limits>

#include "base/text.h"
#include "catalog/dates.h"
#include "catalog/stacks.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/rename/templates.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

using catalog::Op;
using catalog::model::ColorLabel;
using catalog::model::kColorLabels;
namespace ops = catalog::ops;

// 10,000 years of 365.25 days.
constexpr double kMaxShiftSeconds = 315'576'000'000.0;

// ---- Renaming -----------------------------------------------------------------

CommandResult rename_tokens_command(Session&, const json::Value&) { return rename::token_help_json(); }

CommandResult rename_preview_command(Session& session, const json::Value& params) {
  auto args = rename_args(session, params, "");
  if (!args) return std::unexpected(std::move(args.error()));
  return rename::to_json(session.plan_rename(args->ids, args->tmpl, args->start));
}

CommandResult rename_command(Session& session, const json::Value& params) {
  auto args = rename_args(session, params, "");
  if (!args) return std::unexpected(std::move(args.error()));
  auto plans = session.plan_rename(args->ids, args->tmpl, args->start);
  auto renamed = session.apply_file_plans(plans, [](std::size_t n) {
    return "Rename " + std::to_string(n) + " Photo" + (n == 1 ? "" : "s");
  });
  if (!renamed) return std::unexpected(std::move(renamed.error()));
  json::Value out = json::Value::object();
  out.insert("plan", rename::to_json(plans));
  out.insert("renamed", static_cast<std::uint64_t>(*renamed));
  return out;
}

// ---- Capture times ----------------------------------------------------------------

std::int64_t saturate(double value) {
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

double number_or_zero(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  if (!v || !v->is_number()) return 0.0;
  return v->as_f64().value_or(0.0);
}

const std::string& stored_time(const catalog::model::Photo& photo) {
  return photo.captured ? *photo.captured : photo.imported;
}

CommandResult set_capture_time_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<catalog::model::PhotoPtr> photos;
  for (catalog::model::PhotoId id : *targets) {
    if (auto photo = session.catalog.photo(id)) photos.push_back(std::move(photo));
  }
  if (photos.empty()) return std::unexpected(bad("", "no photos"));

  const double total = number_or_zero(params, "shift") + number_or_zero(params, "hours") * 3600.0;
  if (!std::isfinite(total) || std::fabs(total) > kMaxShiftSeconds) {
    return std::unexpected(bad("", "the shift is more than 10,000 years"));
  }
  std::int64_t shift = saturate(std::round(total));

  std::optional<std::string> time;
  bool each = false;
  if (const json::Value* given = params.find("time"); given && given->is_string()) {
    time = catalog::dates::normalize_iso(*given->if_string());
    if (!time) return std::unexpected(bad("", "`" + *given->if_string() + "` is not a date (YYYY-MM-DDTHH:MM:SS)"));
    const json::Value* each_value = params.find("each");
    each = each_value && each_value->if_bool() && *each_value->if_bool();
    if (!each) {
      catalog::model::PhotoPtr reference = photos.front();
      if (auto active = session.active()) {
        for (const auto& photo : photos) {
          if (photo->id == *active) reference = photo;
        }
      }
      const std::string valid_text = base::utf8_lossy(stored_time(*reference));
      const std::string_view text = base::trim_white_space(valid_text);
      const auto ref_seconds = catalog::stacks::iso_seconds(text);
      const auto time_seconds = catalog::stacks::iso_seconds(*time);
      if (text.size() < 10 || !catalog::dates::normalize_iso(text.substr(0, 10)) || !ref_seconds || !time_seconds) {
        return std::unexpected(bad("", "the photo's date doesn't parse"));
      }
      shift = saturate(static_cast<double>(shift) + static_cast<double>(*time_seconds - *ref_seconds));
    }
  }

  ops::Batch batch;
  json::Value captured = json::Value::array();
  std::size_t out_of_range = 0;
  for (const auto& photo : photos) {
    const std::string& base_text = each ? *time : stored_time(*photo);
    auto shifted = catalog::dates::shift_iso(base_text, shift);
    if (!shifted) {
      if (catalog::stacks::iso_seconds(base_text)) ++out_of_range;
      continue;
    }
    if (!photo->captured || *photo->captured != *shifted) {
      batch.ops.push_back(Op(ops::SetCaptured{photo->id, *shifted}));
    }
    captured.push_back(std::move(*shifted));
  }
  if (out_of_range > 0) {
    return std::unexpected(bad("", "the shift would take " + std::to_string(out_of_range) +
                                       " photo(s) outside the years 0000–9999; nothing was changed"));
  }
  const std::size_t changed = batch.ops.size();
  if (changed > 0) {
    if (auto committed = session.commit("Edit Capture Time", Op(std::move(batch))); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }
  json::Value out = json::Value::object();
  out.insert("captured", std::move(captured));
  out.insert("changed", static_cast<std::uint64_t>(changed));
  return out;
}

// ---- Label names ---------------------------------------------------------------------

std::size_t colour_index(ColorLabel label) { return static_cast<std::size_t>(label); }

// The record that gives `label` the proposed name, or none when nothing
// changes. An empty name, or the colour's own name in any ASCII case,
// means no custom name.
std::optional<Op> set_name_op(const Session& session, ColorLabel label, std::optional<std::string_view> proposed) {
  std::optional<std::string> wanted;
  if (proposed) {
    const std::string valid_text = base::utf8_lossy(*proposed);
    const std::string_view trimmed = base::trim_white_space(valid_text);
    if (!trimmed.empty() && !base::equals_ignoring_ascii_case(trimmed, catalog::model::display_name(label))) {
      wanted = std::string(trimmed);
    }
  }
  const std::string* current = session.catalog.custom_label_name(label);
  if (!current && !wanted) return std::nullopt;
  if (current && wanted && *current == *wanted) return std::nullopt;
  return Op(ops::SetLabelName{label, std::move(wanted)});
}

std::array<std::string, 5> current_names(const Session& session) {
  std::array<std::string, 5> names;
  for (ColorLabel label : kColorLabels) {
    if (const std::string* custom = session.catalog.custom_label_name(label)) names[colour_index(label)] = *custom;
  }
  return names;
}

std::optional<std::string> current_label_set(const Session& session) {
  const auto names = current_names(session);
  auto matches = [&](const LabelSet& set) {
    for (std::size_t i = 0; i < 5; ++i) {
      const std::string a = base::utf8_lossy(set.names[i]);
      const std::string b = base::utf8_lossy(names[i]);
      if (base::trim_white_space(a) != base::trim_white_space(b)) return false;
    }
    return true;
  };
  for (const LabelSet& set : builtin_label_sets()) {
    if (matches(set)) return set.name;
  }
  for (const LabelSet& set : session.label_sets) {
    if (matches(set)) return set.name;
  }
  return std::nullopt;
}

CommandResult label_names_command(Session& session, const json::Value&) {
  json::Value out = json::Value::array();
  for (ColorLabel label : kColorLabels) {
    json::Value item = json::Value::object();
    const std::string* custom = session.catalog.custom_label_name(label);
    item.insert("custom", custom ? json::Value(*custom) : json::Value());
    item.insert("label", catalog::model::json_name(label));
    item.insert("name", session.catalog.label_name(label));
    out.push_back(std::move(item));
  }
  return out;
}

CommandResult commit_names(Session& session, ops::Batch batch, const std::string& label) {
  const std::size_t changed = batch.ops.size();
  if (changed > 0) {
    if (auto committed = session.commit(label, Op(std::move(batch))); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }
  json::Value out = json::Value::object();
  out.insert("changed", static_cast<std::uint64_t>(changed));
  return out;
}

CommandResult label_set_names_command(Session& session, const json::Value& params) {
  const json::Value* names = params.find("names");
  if (!names || !names->is_object()) return std::unexpected(bad("", "missing `names`"));
  // Object keys are kept sorted, so they are visited in sorted order.
  ops::Batch batch;
  for (const auto& [key, value] : *names->if_object()) {
    auto label = catalog::model::parse_color_label(key);
    if (!label) return std::unexpected(bad("", "unknown label `" + std::string(key) + "`"));
    std::optional<std::string_view> proposed;
    if (const std::string* text = value.if_string()) proposed = *text;
    if (auto op = set_name_op(session, *label, proposed)) batch.ops.push_back(std::move(*op));
  }
  return commit_names(session, std::move(batch), "Edit Label Names");
}

CommandResult label_sets_command(Session& session, const json::Value&) { return label_sets_json(session); }

std::optional<std::string> name_param(const json::Value& params) { return str_param(params, "name"); }

CommandResult label_apply_set_command(Session& session, const json::Value& params) {
  auto name = name_param(params);
  if (!name) return std::unexpected(bad("", "missing `name`"));
  std::optional<LabelSet> chosen;
  for (const LabelSet& set : builtin_label_sets()) {
    if (!chosen && base::equals_ignoring_ascii_case(set.name, *name)) chosen = set;
  }
  for (const LabelSet& set : session.label_sets) {
    if (!chosen && base::equals_ignoring_ascii_case(set.name, *name)) chosen = set;
  }
  if (!chosen) return std::unexpected(bad("", "no label set `" + *name + "`"));
  ops::Batch batch;
  for (ColorLabel label : kColorLabels) {
    if (auto op = set_name_op(session, label, chosen->names[colour_index(label)])) batch.ops.push_back(std::move(*op));
  }
  return commit_names(session, std::move(batch), "Label Set: " + chosen->name);
}

CommandResult label_save_set_command(Session& session, const json::Value& params) {
  auto name = name_param(params);
  const std::string valid_name = name ? base::utf8_lossy(*name) : std::string();
  const std::string trimmed(base::trim_white_space(valid_name));
  if (trimmed.empty()) return std::unexpected(bad("", "missing `name`"));
  for (const LabelSet& set : builtin_label_sets()) {
    if (base::equals_ignoring_ascii_case(set.name, trimmed)) {
      return std::unexpected(bad("", "`" + trimmed + "` is a built-in set"));
    }
  }
  LabelSet saved{trimmed, current_names(session)};
  auto same = std::find_if(session.label_sets.begin(), session.label_sets.end(),
                           [&](const LabelSet& set) { return base::equals_ignoring_ascii_case(set.name, trimmed); });
  if (same != session.label_sets.end()) {
    *same = std::move(saved);
  } else {
    session.label_sets.push_back(std::move(saved));
  }
  // The list keeps the change when the file cannot be written; the next
  // successful save stores it.
  if (auto saved_prefs = session.save_prefs(); !saved_prefs) return std::unexpected(std::move(saved_prefs.error()));
  json::Value out = json::Value::object();
  out.insert("name", trimmed);
  return out;
}

CommandResult label_delete_set_command(Session& session, const json::Value& params) {
  auto name = name_param(params);
  if (!name) return std::unexpected(bad("", "missing `name`"));
  const std::size_t removed = std::erase_if(
      session.label_sets, [&](const LabelSet& set) { return base::equals_ignoring_ascii_case(set.name, *name); });
  if (removed == 0) return std::unexpected(bad("", "no user label set `" + *name + "`"));
  if (auto saved_prefs = session.save_prefs(); !saved_prefs) return std::unexpected(std::move(saved_prefs.error()));
  json::Value out = json::Value::object();
  out.insert("deleted", *name);
  return out;
}

}  // namespace

std::vector<LabelSet> builtin_label_sets() {
  return {
      LabelSet{"Colors", {"", "", "", "", ""}},
      LabelSet{"Review", {"Reject", "Needs Work", "Approved", "Retouch", "Print"}},
  };
}

json::Value label_sets_json(const Session& session) {
  json::Value sets = json::Value::array();
  auto add = [&](const LabelSet& set, bool builtin) {
    json::Value names = json::Value::array();
    for (const std::string& n : set.names) names.push_back(n);
    json::Value item = json::Value::object();
    item.insert("builtin", builtin);
    item.insert("name", set.name);
    item.insert("names", std::move(names));
    sets.push_back(std::move(item));
  };
  for (const LabelSet& set : builtin_label_sets()) add(set, true);
  for (const LabelSet& set : session.label_sets) add(set, false);
  json::Value out = json::Value::object();
  auto current = current_label_set(session);
  out.insert("current", current ? json::Value(*current) : json::Value());
  out.insert("sets", std::move(sets));
  return out;
}

std::expected<RenameArgs, EngineError> rename_args(const Session& session, const json::Value& params,
                                                   std::string_view id) {
  RenameArgs args;
  const json::Value* tmpl = params.find("template");
  if (!tmpl || !tmpl->is_string()) return std::unexpected(bad(id, "missing `template`"));
  args.tmpl = *tmpl->if_string();
  if (const json::Value* start = params.find("start")) {
    if (const std::uint64_t* value = start->if_u64()) args.start = *value;
  }
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  args.ids = std::move(*targets);
  return args;
}

void bind_manage(Binder& binder) {
  binder.bind("photo.renameTokens", rename_tokens_command);
  binder.bind("photo.renamePreview", rename_preview_command);
  binder.bind("photo.rename", rename_command);
  binder.bind("photo.setCaptureTime", set_capture_time_command);
  binder.bind("label.names", label_names_command);
  binder.bind("label.setNames", label_set_names_command);
  binder.bind("label.sets", label_sets_command);
  binder.bind("label.applySet", label_apply_set_command);
  binder.bind("label.saveSet", label_save_set_command);
  binder.bind("label.deleteSet", label_delete_set_command);
}

}  // namespace osprane::engine::cmd
