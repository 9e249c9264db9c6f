// Typed positions: any text gives a latitude within ±90 and a longitude
// within ±180, both finite, or nothing (the command's "can't read" refusal).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/cmd/library_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto position = osprane::engine::cmd::parse_gps(text);
  if (position) {
    const auto [lat, lon] = *position;
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) std::abort();
  }
  return 0;
}
