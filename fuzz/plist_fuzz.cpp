// XML property lists of Luminar looks: read or refused, nesting bounded.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/interchange/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)osprane::engine::preset_luminar::parse_plist(std::span(data, size));
  return 0;
}
