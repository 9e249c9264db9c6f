// The strict check of export parameters: the first offending key, in key
// order, is refused with a one-line message; unknown keys get the nearest
// known key as a hint.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine::exporting {

// The keys export options are read from, in their listing order.
std::span<const std::string_view> option_keys();
// The option keys followed by the export commands' own keys.
std::span<const std::string_view> parameter_keys();
std::span<const std::string_view> resize_keys();
std::span<const std::string_view> watermark_keys();

// Nothing, or InvalidParams with `id` and the first failure's message.
std::expected<void, EngineError> validate(std::string_view id, const json::Value& params);
std::expected<void, EngineError> validate_watermark(std::string_view id, const json::Value& value);

// The parameters with every unknown key dropped (also inside a watermark
// object); anything that is not an object comes back as it is.
json::Value known_keys_only(const json::Value& params);

// "unknown {label} `{key}` (did you mean `{best}`?)", or the list form.
std::string unknown_key(std::string_view label, std::string_view key, std::span<const std::string_view> names);

// Levenshtein distance over Unicode scalar values.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace osprane::engine::exporting
