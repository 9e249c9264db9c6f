#include "catalog/log_line.h"

#include <zlib.h>

#include <limits>

namespace osprane::catalog {

std::uint32_t crc32_of(std::string_view bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t left = bytes.size();
  // zlib takes lengths as uInt: feed very long texts in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (left > 0) {
    const std::size_t n = left < kPiece ? left : kPiece;
    crc = ::crc32(crc, data, static_cast<uInt>(n));
    data += n;
    left -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

std::optional<std::uint64_t> parse_log_number(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<LogFrame> decode_frame(std::string_view line) {
  constexpr std::string_view kStart = "{\"seq\":";
  constexpr std::string_view kCrc = ",\"crc\":";
  constexpr std::string_view kOp = ",\"op\":";
  if (!line.starts_with(kStart)) return std::nullopt;
  std::string_view rest = line.substr(kStart.size());
  const std::size_t crc_at = rest.find(kCrc);
  if (crc_at == std::string_view::npos) return std::nullopt;
  const std::string_view seq_text = rest.substr(0, crc_at);
  rest.remove_prefix(crc_at + kCrc.size());
  const std::size_t op_at = rest.find(kOp);
  if (op_at == std::string_view::npos) return std::nullopt;
  const std::string_view crc_text = rest.substr(0, op_at);
  const std::string_view op_part = rest.substr(op_at + kOp.size());
  if (op_part.empty() || op_part.back() != '}') return std::nullopt;
  const std::string_view op_text = op_part.substr(0, op_part.size() - 1);
  const auto seq = parse_log_number(seq_text, std::numeric_limits<std::uint64_t>::max());
  if (!seq) return std::nullopt;
  const auto crc = parse_log_number(crc_text, std::numeric_limits<std::uint32_t>::max());
  if (!crc) return std::nullopt;
  if (crc32_of(op_text) != *crc) return std::nullopt;
  return LogFrame{*seq, op_text};
}

}  // namespace osprane::catalog
