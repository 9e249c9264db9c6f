#include "engine/cmd/mask_effects.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "catalog/op.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd::mask_effects {

namespace {

using develop::settings::DevelopSettings;
using develop::settings::Mask;
using engine::masks::BrushSettings;

// ---- Parameters ----

// The trimmed text under `key`; "missing `key`" when absent or blank.
std::expected<std::string, EngineError> effects_name_of(const json::Value& params, std::string_view key) {
  auto text = str_param(params, key);
  std::string trimmed = text ? std::string(base::trim_white_space(*text)) : std::string();
  if (trimmed.empty()) return std::unexpected(bad("", "missing `" + std::string(key) + "`"));
  return trimmed;
}

// The texts of `names`, else the one `name`.
std::expected<std::vector<std::string>, EngineError> effects_names_param(const json::Value& params) {
  std::vector<std::string> names;
  if (const auto* list = params.find("names"); list && list->is_array()) {
    for (const auto& item : *list->if_array()) {
      if (const auto* text = item.if_string()) names.push_back(*text);
    }
  }
  if (!names.empty()) return names;
  auto one = effects_name_of(params, "name");
  if (!one) return std::unexpected(std::move(one.error()));
  return std::vector<std::string>{std::move(*one)};
}

std::optional<std::size_t> effects_find(std::span<const MaskEffect> effects, std::string_view name) {
  const std::string_view wanted = base::trim_white_space(name);
  for (std::size_t i = 0; i < effects.size(); ++i) {
    if (same_name(effects[i].name, wanted)) return i;
  }
  return std::nullopt;
}

std::expected<std::size_t, EngineError> effects_index(std::span<const MaskEffect> effects, std::string_view name) {
  if (auto at = effects_find(effects, name)) return *at;
  return std::unexpected(bad("", "no effect `" + std::string(name) + "`"));
}

std::expected<std::optional<BrushSettings>, EngineError> effects_brush_param(const json::Value& params) {
  const auto* value = params.find("brush");
  if (!value || value->is_null() || (value->if_bool() && !*value->if_bool())) return std::nullopt;
  auto read = json::from_value<BrushSettings>(*value);
  if (!read) return std::unexpected(bad("", "`brush`: " + read.error().display()));
  return engine::masks::normalized_brush(*read);
}

std::expected<std::vector<std::string>, EngineError> effects_fields_param(const json::Value& params,
                                                                        const LocalAdjustments& adjust) {
  const auto* value = params.find("fields");
  if (!value || value->is_null()) return std::vector<std::string>{};
  if (const auto* text = value->if_string()) {
    if (*text == "all") return std::vector<std::string>{};
    if (*text == "changed") {
      auto changed = engine::masks::changed_fields(adjust);
      if (changed.empty()) return std::unexpected(bad("", "the mask changes no slider; nothing to save"));
      return changed;
    }
  } else if (const auto* list = value->if_array()) {
    std::vector<std::string> out;
    for (const auto& item : *list) {
      if (const auto* name = item.if_string(); name && engine::masks::effect_field_index(*name)) out.push_back(*name);
    }
    if (out.empty()) {
      std::string all;
      for (std::string_view f : engine::masks::kEffectFields) {
        if (!all.empty()) all += ", ";
        all += f;
      }
      return std::unexpected(bad("", "`fields` names no slider (one of " + all + ")"));
    }
    return out;
  }
  return std::unexpected(bad("", "`fields` is \"all\", \"changed\" or a list of slider names"));
}

// A non-negative integer below 2^32.
std::optional<std::uint32_t> effects_mask_id(const json::Value* value) {
  const auto* n = value ? value->if_u64() : nullptr;
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

const Mask* effects_mask_by_id(const DevelopSettings& settings, std::uint32_t id) {
  for (const auto& mask : settings.masks) {
    if (mask.id == id) return &mask;
  }
  return nullptr;
}

DevelopSettings effects_settings_of(const Session& session, PhotoId photo) {
  auto stored = session.develop_of(photo);
  return stored ? *stored : DevelopSettings{};
}

// The selected mask of the active photo: `id`, else the session's.
std::expected<Mask, EngineError> effects_selected_mask(const Session& session, const json::Value& params) {
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  auto id = effects_mask_id(params.find("id"));
  if (!id) id = session.selected_mask;
  if (!id) return std::unexpected(bad("", "no mask selected (give `id`)"));
  const auto settings = effects_settings_of(session, *photo);
  const Mask* mask = effects_mask_by_id(settings, *id);
  if (!mask) return std::unexpected(bad("", "no mask " + std::to_string(*id)));
  return *mask;
}

CommandResult effects_saved_list(Session& session) {
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  return list(session);
}

// ---- Commands ----

CommandResult effects_list_command(Session& session, const json::Value&) { return list(session); }

CommandResult effects_save_command(Session& session, const json::Value& params) {
  auto name = effects_name_of(params, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto mask = effects_selected_mask(session, params);
  if (!mask) return std::unexpected(std::move(mask.error()));
  MaskEffect effect;
  effect.name = *name;
  effect.adjust = mask->adjust;
  if (auto group = str_param(params, "group")) effect.group = std::string(base::trim_white_space(*group));
  auto fields = effects_fields_param(params, mask->adjust);
  if (!fields) return std::unexpected(std::move(fields.error()));
  effect.fields = std::move(*fields);
  if (const auto* amount = params.find("amount"); amount && amount->if_bool()) effect.with_amount = *amount->if_bool();
  auto brush = effects_brush_param(params);
  if (!brush) return std::unexpected(std::move(brush.error()));
  effect.brush = *brush;
  upsert(session, effect.normalized());
  return effects_saved_list(session);
}

CommandResult effects_update_command(Session& session, const json::Value& params) {
  auto name = effects_name_of(params, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto at = effects_index(session.mask_effects, *name);
  if (!at) return std::unexpected(std::move(at.error()));
  auto mask = effects_selected_mask(session, params);
  if (!mask) return std::unexpected(std::move(mask.error()));
  auto brush = effects_brush_param(params);
  if (!brush) return std::unexpected(std::move(brush.error()));
  MaskEffect effect = session.mask_effects[*at];
  effect.adjust = mask->adjust;
  effect.extra.clear();
  if (const auto* fields = params.find("fields"); fields && !fields->is_null()) {
    auto read = effects_fields_param(params, mask->adjust);
    if (!read) return std::unexpected(std::move(read.error()));
    effect.fields = std::move(*read);
  }
  if (const auto* amount = params.find("amount"); amount && amount->if_bool()) effect.with_amount = *amount->if_bool();
  if (*brush) effect.brush = *brush;
  const std::string stored_name = effect.name;
  effect = effect.normalized();
  effect.name = stored_name;
  session.mask_effects[*at] = std::move(effect);
  return effects_saved_list(session);
}

CommandResult effects_rename_command(Session& session, const json::Value& params) {
  auto name = effects_name_of(params, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto to = effects_name_of(params, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto at = effects_index(session.mask_effects, *name);
  if (!at) return std::unexpected(std::move(at.error()));
  if (auto other = effects_find(session.mask_effects, *to); other && *other != *at) {
    return std::unexpected(bad("", "an effect named `" + *to + "` exists already"));
  }
  session.mask_effects[*at].name = *to;
  for (auto& [tool, effect] : session.tool_effects) {
    if (same_name(effect, *name)) effect = *to;
  }
  return effects_saved_list(session);
}

CommandResult effects_duplicate_command(Session& session, const json::Value& params) {
  auto name = effects_name_of(params, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto at = effects_index(session.mask_effects, *name);
  if (!at) return std::unexpected(std::move(at.error()));
  MaskEffect copy = session.mask_effects[*at];
  const std::string to = str_param(params, "to").transform([](const std::string& t) {
    return std::string(base::trim_white_space(t));
  }).value_or(std::string());
  if (!to.empty()) {
    if (effects_find(session.mask_effects, to)) {
      return std::unexpected(bad("", "an effect named `" + to + "` exists already"));
    }
    copy.name = to;
  } else {
    const std::string base_name = copy.name + " copy";
    copy.name = base_name;
    bool found = !effects_find(session.mask_effects, base_name);
    for (int n = 2; !found && n <= 9999; ++n) {
      std::string candidate = base_name + " " + std::to_string(n);
      if (!effects_find(session.mask_effects, candidate)) {
        copy.name = std::move(candidate);
        found = true;
      }
    }
    if (!found) copy.name = base_name;
  }
  copy.favorite = false;
  const std::string new_name = copy.name;
  session.mask_effects.push_back(std::move(copy));
  auto out = effects_saved_list(session);
  if (out) out->insert("name", new_name);
  return out;
}

CommandResult effects_delete_command(Session& session, const json::Value& params) {
  auto names = effects_names_param(params);
  if (!names) return std::unexpected(std::move(names.error()));
  for (const auto& name : *names) {
    if (auto at = effects_index(session.mask_effects, name); !at) return std::unexpected(std::move(at.error()));
  }
  const auto named = [&](std::string_view stored) {
    return std::any_of(names->begin(), names->end(), [&](const std::string& n) {
      return same_name(stored, base::trim_white_space(n));
    });
  };
  std::erase_if(session.mask_effects, [&](const MaskEffect& e) { return named(e.name); });
  std::erase_if(session.tool_effects, [&](const auto& entry) { return named(entry.second); });
  return effects_saved_list(session);
}

CommandResult effects_favorite_command(Session& session, const json::Value& params) {
  auto names = effects_names_param(params);
  if (!names) return std::unexpected(std::move(names.error()));
  std::vector<std::size_t> at;
  for (const auto& name : *names) {
    auto one = effects_index(session.mask_effects, name);
    if (!one) return std::unexpected(std::move(one.error()));
    at.push_back(*one);
  }
  const auto* favorite = params.find("favorite");
  for (std::size_t i : at) {
    auto& effect = session.mask_effects[i];
    effect.favorite = favorite && favorite->if_bool() ? *favorite->if_bool() : !effect.favorite;
  }
  return effects_saved_list(session);
}

CommandResult effects_set_group_command(Session& session, const json::Value& params) {
  auto names = effects_names_param(params);
  if (!names) return std::unexpected(std::move(names.error()));
  auto group_text = str_param(params, "group");
  if (!group_text) return std::unexpected(bad("", "missing `group` (\"\" = none)"));
  std::string group(base::trim_white_space(*group_text));
  std::vector<std::size_t> at;
  for (const auto& name : *names) {
    auto one = effects_index(session.mask_effects, name);
    if (!one) return std::unexpected(std::move(one.error()));
    at.push_back(*one);
  }
  for (const auto& effect : session.mask_effects) {
    if (same_name(effect.group, group)) {
      group = effect.group;
      break;
    }
  }
  for (std::size_t i : at) session.mask_effects[i].group = group;
  return effects_saved_list(session);
}

CommandResult effects_rename_group_command(Session& session, const json::Value& params) {
  auto group = effects_name_of(params, "group");
  if (!group) return std::unexpected(std::move(group.error()));
  auto to = str_param(params, "to");
  if (!to) return std::unexpected(bad("", "missing `to` (\"\" = ungroup)"));
  const std::string target(base::trim_white_space(*to));
  bool any = false;
  for (auto& effect : session.mask_effects) {
    if (same_name(effect.group, *group)) {
      effect.group = target;
      any = true;
    }
  }
  if (!any) return std::unexpected(bad("", "no group `" + *group + "`"));
  return effects_saved_list(session);
}

CommandResult effects_tool_command(Session& session, const json::Value& params) {
  auto tool = effects_name_of(params, "tool");
  if (!tool) return std::unexpected(std::move(tool.error()));
  auto name = str_param(params, "name");
  if (name && !base::trim_white_space(*name).empty()) {
    auto at = effects_index(session.mask_effects, *name);
    if (!at) return std::unexpected(std::move(at.error()));
    session.tool_effects[*tool] = session.mask_effects[*at].name;
  } else {
    session.tool_effects.erase(*tool);
  }
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  json::Value out = json::Value::object();
  out.insert("toolEffects", json::to_value(session.tool_effects));
  return out;
}

// The masks of `settings` whose ids are targets get the effect, clamped.
DevelopSettings effects_applied(DevelopSettings settings, const MaskEffect& effect,
                                std::span<const std::uint32_t> targets) {
  for (auto& mask : settings.masks) {
    if (std::find(targets.begin(), targets.end(), mask.id) != targets.end()) {
      mask.adjust = engine::masks::clamp_local(effect.apply(mask.adjust));
    }
  }
  return settings;
}

CommandResult effects_apply_command(Session& session, const json::Value& params) {
  auto name = effects_name_of(params, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto at = effects_index(session.mask_effects, *name);
  if (!at) return std::unexpected(std::move(at.error()));
  const MaskEffect effect = session.mask_effects[*at];
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  const DevelopSettings settings = effects_settings_of(session, *photo);

  std::vector<std::uint32_t> targets;
  const auto* all = params.find("all");
  const auto* ids = params.find("ids");
  if (all && all->if_bool() && *all->if_bool()) {
    for (const auto& mask : settings.masks) targets.push_back(mask.id);
  } else if (ids && ids->is_array()) {
    for (const auto& item : *ids->if_array()) {
      if (auto id = effects_mask_id(&item)) targets.push_back(*id);
    }
  } else {
    auto mask = effects_selected_mask(session, params);
    if (!mask) return std::unexpected(std::move(mask.error()));
    targets.push_back(mask->id);
  }
  if (targets.empty()) return std::unexpected(bad("", "no masks to apply the effect to"));
  for (std::uint32_t id : targets) {
    if (!effects_mask_by_id(settings, id)) return std::unexpected(bad("", "no mask " + std::to_string(id)));
  }
  const std::string label = "Mask Effect: " + effect.name;

  std::vector<std::pair<PhotoId, DevelopSettings>> others;
  if (const auto* photos = params.find("photos"); photos && photos->if_string() && *photos->if_string() == "selected") {
    std::vector<std::string> names;
    for (const auto& mask : settings.masks) {
      if (std::find(targets.begin(), targets.end(), mask.id) != targets.end()) names.push_back(mask.name);
    }
    for (PhotoId other : session.selected()) {
      if (other == *photo || !session.catalog.photo(other)) continue;
      const DevelopSettings theirs = effects_settings_of(session, other);
      const auto matched = masks_named(theirs.masks, names);
      if (matched.empty()) continue;
      others.emplace_back(other, effects_applied(theirs, effect, matched));
    }
  }
  DevelopSettings changed = effects_applied(settings, effect, targets);
  if (!others.empty()) {
    std::vector<catalog::Op> records;
    if (auto op = session.develop_op(*photo, develop::settings::share(std::move(changed)), label)) {
      records.push_back(std::move(*op));
    }
    for (auto& [other, theirs] : others) {
      if (auto op = session.develop_op(other, develop::settings::share(std::move(theirs)), label)) {
        records.push_back(std::move(*op));
      }
    }
    if (auto done = session.commit(label, catalog::Op(catalog::ops::Batch{std::move(records)})); !done) {
      return std::unexpected(std::move(done.error()));
    }
  } else if (auto done = session.set_develop(*photo, std::move(changed), label); !done) {
    return std::unexpected(std::move(done.error()));
  }

  const auto* remember = params.find("remember");
  if (!(remember && remember->if_bool() && !*remember->if_bool())) {
    for (const auto& mask : settings.masks) {
      if (std::find(targets.begin(), targets.end(), mask.id) == targets.end()) continue;
      if (auto kind = mask_tool(mask)) session.tool_effects[*kind] = effect.name;
    }
    if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  }
  json::Value out = json::Value::object();
  out.insert("name", effect.name);
  json::Value changed_ids = json::Value::array();
  for (std::uint32_t id : targets) changed_ids.push_back(static_cast<std::uint64_t>(id));
  out.insert("masks", std::move(changed_ids));
  out.insert("photos", static_cast<std::uint64_t>(1 + others.size()));
  out.insert("brush", effect.brush ? json::to_value(*effect.brush) : json::Value());
  return out;
}

// One chunk of a name: a run of ASCII digits or of anything else.
struct EffectChunk {
  std::string_view text;
  bool digits = false;
};

std::vector<EffectChunk> effects_chunks(std::string_view name) {
  std::vector<EffectChunk> out;
  std::size_t i = 0;
  while (i < name.size()) {
    const bool digits = name[i] >= '0' && name[i] <= '9';
    std::size_t j = i;
    while (j < name.size() && ((name[j] >= '0' && name[j] <= '9') == digits)) ++j;
    out.push_back({name.substr(i, j - i), digits});
    i = j;
  }
  return out;
}

std::strong_ordering effects_bytes_cmp(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::equals_ignoring_ascii_case(a, b);
}

std::vector<std::uint32_t> masks_named(std::span<const Mask> masks, std::span<const std::string> names) {
  std::vector<std::uint32_t> out;
  for (const auto& mask : masks) {
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return same_name(mask.name, n); })) {
      out.push_back(mask.id);
    }
  }
  return out;
}

std::optional<std::string> mask_tool(const Mask& mask) {
  if (mask.components.empty()) return std::nullopt;
  return std::string(mask.components.front().shape.tag());
}

LocalAdjustments new_mask_adjust(const Session& session, std::string_view kind) {
  LocalAdjustments start;
  auto entry = session.tool_effects.find(std::string(kind));
  if (entry == session.tool_effects.end()) return start;
  auto at = effects_find(session.mask_effects, entry->second);
  if (!at) return start;
  return engine::masks::clamp_local(session.mask_effects[*at].apply(start));
}

std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
  const auto ca = effects_chunks(a);
  const auto cb = effects_chunks(b);
  const std::size_t n = std::min(ca.size(), cb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (ca[i].digits && cb[i].digits) {
      auto strip = [](std::string_view s) {
        while (!s.empty() && s.front() == '0') s.remove_prefix(1);
        return s;
      };
      const auto da = strip(ca[i].text);
      const auto db = strip(cb[i].text);
      if (da.size() != db.size()) return da.size() < db.size() ? std::strong_ordering::less : std::strong_ordering::greater;
      if (auto c = effects_bytes_cmp(da, db); c != 0) return c;
    } else {
      const auto la = base::to_lower(base::utf8_lossy(ca[i].text));
      const auto lb = base::to_lower(base::utf8_lossy(cb[i].text));
      if (auto c = effects_bytes_cmp(la, lb); c != 0) return c;
    }
  }
  if (ca.size() != cb.size()) return ca.size() < cb.size() ? std::strong_ordering::less : std::strong_ordering::greater;
  return effects_bytes_cmp(a, b);
}

std::vector<std::pair<std::string, std::vector<std::size_t>>> menu_order(std::span<const MaskEffect> effects) {
  std::vector<std::pair<std::string, std::vector<std::size_t>>> out;
  if (std::any_of(effects.begin(), effects.end(), [](const MaskEffect& e) { return e.group.empty(); })) {
    out.emplace_back(std::string(), std::vector<std::size_t>{});
  }
  for (std::size_t i = 0; i < effects.size(); ++i) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return same_name(g.first, effects[i].group); });
    if (it == out.end()) {
      out.emplace_back(effects[i].group, std::vector<std::size_t>{i});
    } else {
      it->second.push_back(i);
    }
  }
  for (auto& [group, positions] : out) {
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t x, std::size_t y) {
      return natural_cmp(effects[x].name, effects[y].name) < 0;
    });
  }
  return out;
}

void upsert(Session& session, MaskEffect effect) {
  if (auto at = effects_find(session.mask_effects, effect.name)) {
    auto& stored = session.mask_effects[*at];
    const bool star = stored.favorite || effect.favorite;
    stored = std::move(effect);
    stored.favorite = star;
  } else {
    session.mask_effects.push_back(std::move(effect));
  }
}

std::optional<std::string> matching_effect(const Session& session, const LocalAdjustments& adjust) {
  for (const auto& effect : session.mask_effects) {
    if (effect.fields.empty() && effect.matches(adjust)) return effect.name;
  }
  for (const auto& effect : session.mask_effects) {
    if (effect.matches(adjust)) return effect.name;
  }
  return std::nullopt;
}

json::Value list(const Session& session) {
  json::Value effects = json::Value::array();
  for (const auto& effect : session.mask_effects) effects.push_back(json::to_value(effect));
  json::Value groups = json::Value::array();
  for (const auto& [group, positions] : menu_order(session.mask_effects)) {
    json::Value names = json::Value::array();
    for (std::size_t i : positions) names.push_back(session.mask_effects[i].name);
    json::Value entry = json::Value::object();
    entry.insert("name", group);
    entry.insert("effects", std::move(names));
    groups.push_back(std::move(entry));
  }
  json::Value current;
  if (auto photo = session.active(); photo && session.selected_mask) {
    const auto settings = effects_settings_of(session, *photo);
    if (const Mask* mask = effects_mask_by_id(settings, *session.selected_mask)) {
      if (auto name = matching_effect(session, mask->adjust)) current = *name;
    }
  }
  json::Value out = json::Value::object();
  out.insert("effects", std::move(effects));
  out.insert("groups", std::move(groups));
  out.insert("current", std::move(current));
  out.insert("toolEffects", json::to_value(session.tool_effects));
  return out;
}

}  // namespace osprane::engine::cmd::mask_effects

namespace osprane::engine::cmd {

void bind_mask_effects(Binder& binder) {
  using namespace mask_effects;
  binder.bind("mask.effects", effects_list_command);
  binder.bind("mask.applyEffect", effects_apply_command);
  binder.bind("mask.saveEffect", effects_save_command);
  binder.bind("mask.updateEffect", effects_update_command);
  binder.bind("mask.renameEffect", effects_rename_command);
  binder.bind("mask.duplicateEffect", effects_duplicate_command);
  binder.bind("mask.deleteEffect", effects_delete_command);
  binder.bind("mask.favoriteEffect", effects_favorite_command);
  binder.bind("mask.setEffectGroup", effects_set_group_command);
  binder.bind("mask.renameEffectGroup", effects_rename_group_command);
  binder.bind("mask.toolEffect", effects_tool_command);
}

}  // namespace osprane::engine::cmd
