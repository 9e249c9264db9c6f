// The ARW 6 tiled wavelet decoder on arbitrary bytes: the first four bytes
// give the picture's width and height (16-bit little-endian each), the rest
// is the strip. Every input is validated header-only and decoded; the decode
// is repeated with one thread and must give the same samples or the same
// error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/contract.h"
#include "base/parallel.h"
#include "raw/codecs/arw6.h"

namespace arw6 = osprane::raw::vendor::arw6;

namespace {

// Pictures up to this many samples keep each run short.
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t width = data[0] | (data[1] << 8), height = data[2] | (data[3] << 8);
  if (width * height > kMaxSamples) return 0;
  const std::span<const std::uint8_t> strip(data + 4, size - 4);
  (void)arw6::decode(strip, width, height, true);
  const auto samples = arw6::decode(strip, width, height, false);
  osprane::base::PoolThreadLimit one(1);
  const auto again = arw6::decode(strip, width, height, false);
  osprane::base::require(samples.has_value() == again.has_value(), "ARW 6 decoding depends on the thread count");
  if (samples) {
    osprane::base::require(samples->to_vector() == again->to_vector(), "ARW 6 samples depend on the thread count");
  } else {
    osprane::base::require(samples.error() == again.error(), "ARW 6 errors depend on the thread count");
  }
  return 0;
}
