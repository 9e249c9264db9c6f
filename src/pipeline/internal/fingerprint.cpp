#include "pipeline/internal/fingerprint.h"

#include <bit>

#include "base/hash.h"

namespace osprane::pipeline::internal {

std::uint64_t fingerprint(const raster::Image<raster::Rgb>& image) {
  const std::uint64_t count = image.pixel_count();
  std::uint64_t h = ((static_cast<std::uint64_t>(image.width) << 32) | static_cast<std::uint64_t>(image.height)) ^
                    base::Fnv::kOffsetBasis;
  const std::uint64_t modulus = count > 0 ? count : 1;
  for (std::uint64_t i = 0; i < kFingerprintSamples; ++i) {
    const std::uint64_t index = ((i * 0x9E3779B1ull) ^ i) % modulus;
    if (index >= count || index >= image.pixels.size()) break;
    for (const float channel : image.pixels[index]) {
      h ^= std::bit_cast<std::uint32_t>(channel);
      h *= base::Fnv::kPrime;
    }
  }
  return h;
}

}  // namespace osprane::pipeline::internal
