// Typed date-time texts: a normal form is its own normal form, and moving a
// date-time by some seconds and back gives the text it started from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "catalog/dates.h"
#include "catalog/stacks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dates = osprane::catalog::dates;
  std::int64_t delta = 0;
  if (size >= sizeof delta) {
    std::memcpy(&delta, data, sizeof delta);
    data += sizeof delta;
    size -= sizeof delta;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto normal = dates::normalize_iso(text)) {
    if (dates::normalize_iso(*normal) != normal) std::abort();
  }
  // shift by 0 writes the text's own normal form; from there, there and back.
  if (const auto start = dates::shift_iso(text, 0)) {
    if (dates::shift_iso(*start, 0) != start) std::abort();
    if (const auto moved = dates::shift_iso(*start, delta)) {
      if (delta == INT64_MIN) std::abort();  // -delta would not exist; the range check must refuse it
      if (dates::shift_iso(*moved, -delta) != start) std::abort();
    }
  }
  if (const auto seconds = osprane::catalog::stacks::iso_seconds(text)) {
    if (osprane::catalog::stacks::iso_seconds(dates::civil(*seconds)) != seconds) std::abort();
  }
  (void)dates::display_time(text);
  (void)dates::weekday(text);
  (void)dates::group_label(text);
  return 0;
}
