// Similar photos and assisted culling: what the culling commands share
// with their tests and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace osprane::engine::cmd {

// The capture-time key assisted culling groups shots by: seconds counted
// from the year, month and day with every month taken as 31 days (a UTC
// offset in the text is ignored); none for an unreadable text.
std::optional<std::int64_t> capture_time_key(std::string_view captured);

}  // namespace osprane::engine::cmd
