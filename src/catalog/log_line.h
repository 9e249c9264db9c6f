// One line of the change log: {"seq":N,"crc":C,"op":{...}}, the checksum
// being the CRC-32 of the op text. The frame, the numbers and the checksum
// are checked before any JSON is read, so a damaged line costs no parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace osprane::catalog {

// The standard CRC-32 (zlib's, ISO-HDLC).
std::uint32_t crc32_of(std::string_view bytes);

// A line whose frame, numbers and checksum are sound; the op text is not
// yet read.
struct LogFrame {
  std::uint64_t seq = 0;
  std::string_view op_text;
};

// The frame of one line (without its line feed and trailing carriage
// returns), or nothing when the line is not a whole record line.
std::optional<LogFrame> decode_frame(std::string_view line);

// Reads an unsigned decimal the way the log's numbers are read: digits
// only after at most one "+", leading zeros accepted, no overflow.
std::optional<std::uint64_t> parse_log_number(std::string_view text, std::uint64_t max);

}  // namespace osprane::catalog
