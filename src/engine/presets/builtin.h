// The program's 41 built-in develop looks, built afresh for every session.
#pragma once

#include <string_view>
#include <vector>

#include "develop/presets.h"
#include "json/value.h"

namespace osprane::engine::presets {

using develop::presets::Preset;

inline constexpr std::size_t kBuiltinLookCount = 41;

// One built-in preset: id "qv." and the short id, not a favourite.
Preset p(std::string_view group, std::string_view short_id, std::string_view name, json::Value settings);

// The 41 looks in their fixed order; every call builds new records that
// share nothing.
std::vector<Preset> builtin();

}  // namespace osprane::engine::presets
