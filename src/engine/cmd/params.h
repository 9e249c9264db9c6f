// Reading command parameters. Parameters are outside input: a wrong type is
// refused with the invalid-parameters error (an empty command id, which the
// dispatcher fills in), never a crash.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model/ids.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine::cmd {

// InvalidParams with this command id and message.
EngineError bad(std::string_view id, std::string message);

// The number at `key` (unsigned, signed or floating) as a double; otherwise
// "missing number `{key}`".
std::expected<double, EngineError> f64_req(const json::Value& params, std::string_view key, std::string_view id);

// f64_req, then finite and not below zero (minus zero passes), truncated
// toward zero and saturated at the largest 64-bit value; otherwise
// "`{key}` must be a non-negative integer".
std::expected<std::uint64_t, EngineError> index_req(const json::Value& params, std::string_view key,
                                                    std::string_view id);

// The text at `key`, when it is one.
std::optional<std::string> str_param(const json::Value& params, std::string_view key);

// The text at `key` made absolute against the process's current folder,
// links and ".." left as they are: "missing `{key}`" when it is not text,
// "cannot make an empty path absolute" when empty, the system's message
// when the current folder cannot be read.
std::expected<std::filesystem::path, EngineError> absolute_path_param(const json::Value& params, std::string_view key);

// The text, or null for none (replies).
json::Value optional_text(const std::optional<std::string>& text);

// The photos named by `ids` (an array of whole numbers) or else `id`; none
// when both are absent or null, meaning the caller's selection. A float,
// even 3.0, a negative number or anything else is refused with
// "`ids` must be photo ids (whole numbers)" (or `id`). Ids are not checked
// against the catalog.
std::expected<std::optional<std::vector<catalog::model::PhotoId>>, EngineError> explicit_targets(
    const json::Value& params);

}  // namespace osprane::engine::cmd
