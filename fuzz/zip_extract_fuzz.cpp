// One entry out of an arbitrary ZIP archive, with a small size limit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "geocode/geonames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kLimit = 1 << 20;
  const auto entry = osprane::geocode::extract_zip_entry(std::span(data, size), "cities15000.txt", kLimit);
  if (entry && entry->size() > kLimit) __builtin_trap();
  const auto other = osprane::geocode::extract_zip_entry(std::span(data, size), "", 64);
  if (other && other->size() > 64) __builtin_trap();
  return 0;
}
