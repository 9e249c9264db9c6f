#include "base/numbers.h"

#include <charconv>
#include <string>

namespace osprane::base {

std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t body = i;
  std::size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < n && text[j] >= '0' && text[j] <= '9') ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
    i = j;
  }
  if (i != n) return std::nullopt;
  double value = 0;
  // from_chars rejects a leading '+' and a bare trailing point, so give it
  // the unsigned body; "5." parses as 5 and ".5" as 0.5 in general format.
  std::string_view unsigned_text = text.substr(body);
  auto [ptr, ec] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as strtod would.
    value = std::strtod(std::string(unsigned_text).c_str(), nullptr);
  } else if (ec != std::errc() || ptr != unsigned_text.data() + unsigned_text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace osprane::base
