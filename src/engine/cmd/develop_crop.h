// The crop commands' aspect reading, shared with their tests.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace osprane::engine::cmd::develop_cmd {

inline constexpr std::string_view ASPECT_RATIO_MESSAGE =
    "aspect needs two positive numbers with a ratio between 1:20 and 20:1";

// The aspect lock of w:h: both terms times 100, rounded half away from
// zero; positive finite terms with a ratio within 1:20..20:1, each product
// within 1..4294967295.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> aspect_tuple(double w, double h);

}  // namespace osprane::engine::cmd::develop_cmd
