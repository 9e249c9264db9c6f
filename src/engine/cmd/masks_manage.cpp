// Managing the active photo's masks: adjustments, selection, deleting,
// renaming, inverting, showing, duplicating and reordering; and the bind
// call of the whole mask family.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "develop/presets.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/masks.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace masks {

void bind_mask_create(Binder& binder);
void bind_mask_ai(Binder& binder);

namespace {

using Status = std::expected<void, EngineError>;

// Runs a one-mask edit that must not change the selection.
CommandResult mkm_edit_one(Session& session, const json::Value& params, std::string_view label,
                           const std::function<Status(Mask&)>& change) {
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto kept = session.selected_mask;
  auto answer = masks_edit(session, label, [&](DevelopSettings& settings, std::optional<std::uint32_t>&) {
    auto mask = find_mask(settings, *target);
    if (!mask) return Status(std::unexpected(std::move(mask.error())));
    return change(**mask);
  });
  if (answer) session.selected_mask = kept;
  return answer;
}

CommandResult mask_adjust_command(Session& session, const json::Value& params) {
  const json::Value* values = params.is_object() ? params.find("values") : nullptr;
  if (values == nullptr) return std::unexpected(bad("", "missing values"));
  return mkm_edit_one(session, params, "Mask Adjustment", [&](Mask& mask) {
    json::Value merged = json::to_value(mask.adjust);
    develop::presets::deep_merge(merged, *values);
    auto read = json::from_value<LocalAdjustments>(merged);
    if (!read) return Status(std::unexpected(bad("", read.error().display())));
    mask.adjust = clamp_local(*read);
    return Status();
  });
}

CommandResult mask_select_command(Session& session, const json::Value& params) {
  session.selected_mask = id_param(params);
  return CommandResult(std::in_place);
}

CommandResult mask_delete_command(Session& session, const json::Value& params) {
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  return masks_edit(session, "Delete Mask", [&](DevelopSettings& settings, std::optional<std::uint32_t>& selected) {
    auto mask = find_mask(settings, *target);
    if (!mask) return Status(std::unexpected(std::move(mask.error())));
    settings.masks.erase(settings.masks.begin() + (*mask - settings.masks.data()));
    selected = settings.masks.empty() ? std::nullopt : std::optional<std::uint32_t>(settings.masks.back().id);
    return Status();
  });
}

CommandResult mask_delete_all_command(Session& session, const json::Value&) {
  return masks_edit(session, "Delete All Masks", [&](DevelopSettings& settings, std::optional<std::uint32_t>& selected) {
    settings.masks.clear();
    selected.reset();
    return Status();
  });
}

CommandResult mask_rename_command(Session& session, const json::Value& params) {
  const auto name = str_param(params, "name");
  if (!name) return std::unexpected(bad("", "missing name"));
  return mkm_edit_one(session, params, "Rename Mask", [&](Mask& mask) {
    mask.name = *name;
    return Status();
  });
}

CommandResult mask_invert_command(Session& session, const json::Value& params) {
  return mkm_edit_one(session, params, "Invert Mask", [&](Mask& mask) {
    mask.invert = !mask.invert;
    return Status();
  });
}

CommandResult mask_visible_command(Session& session, const json::Value& params) {
  const auto visible = bool_param(params, "visible");
  return mkm_edit_one(session, params, "Toggle Mask", [&](Mask& mask) {
    mask.visible = visible.value_or(!mask.visible);
    return Status();
  });
}

CommandResult mask_duplicate_command(Session& session, const json::Value& params) {
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  const bool invert = bool_param(params, "invert").value_or(false);
  return masks_edit(session, invert ? "Duplicate and Invert Mask" : "Duplicate Mask",
                    [&](DevelopSettings& settings, std::optional<std::uint32_t>& selected) {
                      auto mask = find_mask(settings, *target);
                      if (!mask) return Status(std::unexpected(std::move(mask.error())));
                      const std::uint32_t id = settings.next_mask_id();
                      Mask copy = **mask;
                      copy.id = id;
                      copy.name = (*mask)->name + " copy";
                      if (invert) copy.invert = !copy.invert;
                      const auto at = (*mask - settings.masks.data()) + 1;
                      settings.masks.insert(settings.masks.begin() + at, std::move(copy));
                      selected = id;
                      return Status();
                    });
}

// A JSON integer from -2^63 to 2^63 - 1; fractions and larger numbers are
// none.
std::optional<std::int64_t> mkm_signed(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* negative = value->if_i64()) return *negative;
  if (const auto* u = value->if_u64(); u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

CommandResult mask_move_command(Session& session, const json::Value& params) {
  auto target = mask_id(params, session.selected_mask);
  if (!target) return std::unexpected(std::move(target.error()));
  DevelopSettings current;
  if (const auto photo = session.active()) {
    if (const auto shared = session.develop_of(*photo)) current = *shared;
  } else {
    current.masks.clear();
  }
  auto mask = find_mask(current, *target);
  if (!mask) return std::unexpected(std::move(mask.error()));
  const auto i = static_cast<std::int64_t>(*mask - current.masks.data());
  const auto n = static_cast<std::int64_t>(current.masks.size());
  std::int64_t to = 0;
  if (const auto given = mkm_signed(params, "to")) {
    to = *given;
  } else if (const auto delta = mkm_signed(params, "delta")) {
    if (__builtin_add_overflow(i, *delta, &to)) to = *delta < 0 ? std::numeric_limits<std::int64_t>::min()
                                                                : std::numeric_limits<std::int64_t>::max();
  } else {
    return std::unexpected(bad("", "give `to` (index) or `delta`"));
  }
  to = std::clamp<std::int64_t>(to, 0, n - 1);
  if (to == i) return active_mask_answer(session.selected_mask);
  const auto kept = session.selected_mask;
  auto answer = masks_edit(session, "Reorder Masks", [&](DevelopSettings& settings, std::optional<std::uint32_t>&) {
    auto found = find_mask(settings, *target);
    if (!found) return Status(std::unexpected(std::move(found.error())));
    const auto from = *found - settings.masks.data();
    Mask moving = std::move(settings.masks[static_cast<std::size_t>(from)]);
    settings.masks.erase(settings.masks.begin() + from);
    const auto dest = std::min<std::int64_t>(to, static_cast<std::int64_t>(settings.masks.size()));
    settings.masks.insert(settings.masks.begin() + dest, std::move(moving));
    return Status();
  });
  if (answer) session.selected_mask = kept;
  return answer;
}

}  // namespace

void bind_mask_manage(Binder& binder) {
  binder.bind("mask.adjust", mask_adjust_command);
  binder.bind("mask.select", mask_select_command);
  binder.bind("mask.delete", mask_delete_command);
  binder.bind("mask.deleteAll", mask_delete_all_command);
  binder.bind("mask.rename", mask_rename_command);
  binder.bind("mask.invert", mask_invert_command);
  binder.bind("mask.visible", mask_visible_command);
  binder.bind("mask.duplicate", mask_duplicate_command);
  binder.bind("mask.move", mask_move_command);
}

}  // namespace masks

void bind_masks(Binder& binder) {
  masks::bind_mask_create(binder);
  masks::bind_mask_ai(binder);
  masks::bind_mask_manage(binder);
}

}  // namespace osprane::engine::cmd
