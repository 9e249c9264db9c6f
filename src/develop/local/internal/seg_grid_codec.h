// The stored form of a segmentation grid: one signed byte per cell, packed as
// a raw deflate stream and written as base64 text. Private to the develop
// component; the segmentation record is the public face of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::develop::settings::internal {

// Raw deflate (no zlib or gzip wrapper) at compression level 8.
std::string deflate_raw(std::span<const std::uint8_t> bytes);

// Inflates one raw deflate stream. Nothing when the stream is damaged,
// incomplete or empty, or when it would inflate to more than max_out bytes.
std::optional<std::vector<std::uint8_t>> inflate_raw(std::string_view stream, std::size_t max_out);

// Standard base64 alphabet with padding, on one line.
std::string base64_encode(std::string_view bytes);

// Lenient base64: ASCII white space is skipped anywhere, the first '=' ends
// the text, leftover bits (fewer than eight) are dropped. Nothing when any
// other byte outside the alphabet comes before the first '='.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace osprane::develop::settings::internal
