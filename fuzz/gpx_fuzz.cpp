// The GPX track-log reader and locate on arbitrary text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meta/gpx.h"

using namespace osprane::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto log = gpx::parse_gpx(text);
  if (!log || log->points.empty()) return 0;
  const double first = log->points.front().time;
  const double last = log->points.back().time;
  for (double t : {first - 1, first, (first + last) / 2, last, last + 1}) {
    auto fix = log->locate(t, 600);
    if (fix && (!(std::abs(fix->lat) <= 90.0) || !(std::abs(fix->lon) <= 180.0))) __builtin_trap();
  }
  return 0;
}
