// The library preferences command and the check of develop-preset
// references it shares with other commands.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "develop/presets.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine::cmd {

// Null, "" and "default" name no preset; any other text must be the id of
// one of `presets`, byte for byte.
std::expected<std::optional<std::string>, EngineError> preset_ref(std::span<const develop::presets::Preset> presets,
                                                                  const json::Value& value);

}  // namespace osprane::engine::cmd
