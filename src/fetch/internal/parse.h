// Number reading shared by the response reader and the downloader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace osprane::fetch::http {

// An unsigned 64-bit number in base 10 or 16 with an optional leading "+";
// nothing unless the whole text is digits and the value fits.
std::optional<std::uint64_t> parse_http_unsigned(std::string_view text, int radix);

}  // namespace osprane::fetch::http
