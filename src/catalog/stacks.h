// Reading the date-time texts the catalog stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace osprane::catalog::stacks {

// Whole seconds since 1970-01-01T00:00:00, the text taken as UTC and any
// fraction or zone suffix ignored; nothing when the date cannot be read.
std::optional<std::int64_t> iso_seconds(std::string_view text);

}  // namespace osprane::catalog::stacks
