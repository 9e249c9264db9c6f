// Zip bundles: every archive read or refused within the entry and total
// limits; damaged data never becomes an entry.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/interchange/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entries = osprane::engine::preset_import::read_zip(std::span(data, size));
  if (entries) {
    std::size_t total = 0;
    for (const auto& e : *entries) {
      if (e.bytes.size() > osprane::engine::preset_import::kZipEntryLimit) __builtin_trap();
      total += e.bytes.size();
      if (e.name.empty() || e.name.front() == '.' || e.name.find("/.") != std::string::npos) __builtin_trap();
    }
    if (total > osprane::engine::preset_import::kZipTotalLimit) __builtin_trap();
  }
  return 0;
}
