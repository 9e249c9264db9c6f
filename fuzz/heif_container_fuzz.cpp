// The HEIF reader on arbitrary bytes: the probe, the full decode and the
// thumbnail path, with a pixel budget small enough that the fuzzer's memory
// limit is never the finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "heif/heif.h"

using namespace osprane::heif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const Limits limits{1u << 18, true};
  (void)probe(bytes);
  if (auto decoded = decode(bytes, limits)) {
    const std::size_t channels = decoded->has_alpha ? 4 : 3;
    if (decoded->pixels.size() != std::size_t{decoded->width} * decoded->height * channels) __builtin_trap();
  }
  (void)decode_thumbnail(bytes, 16, limits);
  return 0;
}
