// Smart-preview files from a copied or synced library: any bytes through
// the decoder and, written to a file, through the validity and staleness
// checks. A decoded picture is never NaN or infinite, and only a valid file
// can be stale.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>

#include "engine/smart/preview_file.h"

using namespace osprane::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // A pixel budget small enough that the fuzzer's memory limit is never the finding.
  if (auto decoded = smart::decode(bytes, std::uint64_t{1} << 20)) {
    for (const auto& p : decoded->image.pixels) {
      for (float v : p) {
        if (!std::isfinite(v)) __builtin_trap();
      }
    }
  }
  static const std::string path = "/tmp/smart_preview_fuzz." + std::to_string(::getpid()) + ".qvsp";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const bool valid = smart::is_valid(path);
  const bool stale = smart::is_stale(path);
  if (stale && !valid) __builtin_trap();
  return 0;
}
