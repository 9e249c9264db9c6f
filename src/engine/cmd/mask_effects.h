// The library's saved mask effects as commands: listing, saving, updating,
// renaming, copying, deleting, starring and grouping effects, applying one
// to masks, and the effect each kind of new mask starts with. The effect
// list lives in the session and is written to prefs.json ("maskEffects",
// "maskToolEffects") after every change.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "develop/local/local_adjustments.h"
#include "develop/local/mask.h"
#include "engine/masks/mask_effect.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::mask_effects {

using engine::masks::MaskEffect;
using develop::settings::LocalAdjustments;

// The adjustments a new mask of this tool kind starts with: neutral (all 0,
// amount 100), or the kind's default effect applied to neutral and clamped.
LocalAdjustments new_mask_adjust(const Session& session, std::string_view kind);

// The kind tag of the mask's first component's shape; none without one.
std::optional<std::string> mask_tool(const develop::settings::Mask& mask);

// Names equal when they have the same bytes up to the case of A to Z.
bool same_name(std::string_view a, std::string_view b);

// Ids of the masks named like one of `names`, in mask order.
std::vector<std::uint32_t> masks_named(std::span<const develop::settings::Mask> masks,
                                       std::span<const std::string> names);

// The order of effect names in menus: digit runs by value, other runs by
// their lower-cased text, then the whole names by their bytes.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);

// (group text, positions in the list) in menu order: the ungrouped first,
// then groups as they first occur, members by natural_cmp.
std::vector<std::pair<std::string, std::vector<std::size_t>>> menu_order(std::span<const MaskEffect> effects);

// Stores the effect: replaces one of the same name in place (keeping a
// star), else appends. Writes nothing.
void upsert(Session& session, MaskEffect effect);

// The first effect setting every slider that matches, else the first
// matching one of any kind.
std::optional<std::string> matching_effect(const Session& session, const LocalAdjustments& adjust);

// {"current", "effects", "groups", "toolEffects"}: the reply of
// mask.effects and every editing command.
json::Value list(const Session& session);

}  // namespace osprane::engine::cmd::mask_effects
