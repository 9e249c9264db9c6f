// The raw dispatcher on arbitrary bytes in both modes, seeded with the
// Pentax, Olympus, Samsung, Epson, Mamiya and Kodak fixtures of the vendor
// decoder tests (fuzz/seeds/vendor_decode). What decodes must be consistent,
// and a header-only result carries no samples.
#include <cstddef>
#include <cstdint>

#include "raw/decode.h"

using namespace osprane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const io::Bytes file(data, size);
  if (auto image = raw::decode_with(file, false)) {
    if (!image->check(true)) __builtin_trap();
  }
  if (auto header = raw::decode_with(file, true)) {
    if (!header->data.empty() || !header->check(false)) __builtin_trap();
  }
  return 0;
}
