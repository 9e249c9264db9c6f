// Luminar looks: a property list through the adjustment-layer mapping to a
// preset, and collections through the zip reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/interchange/preset_luminar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)osprane::engine::preset_luminar::read_lmp("Looks/Warm.lmp/Contents/look.lmp", bytes, std::nullopt);
  (void)osprane::engine::preset_luminar::read_mplumpack("Pack.mplumpack", bytes);
  return 0;
}
