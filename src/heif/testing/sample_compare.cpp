#include "heif/testing/sample_compare.h"

#include <algorithm>
#include <cmath>

namespace osprane::heif::testing {

std::vector<std::uint16_t> big_endian_samples(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return samples;
}

WorstDifference worst_difference(std::span<const std::uint16_t> a, std::uint32_t a_channels,
                                 std::span<const std::uint16_t> b, std::uint32_t b_channels, std::size_t pixels) {
  WorstDifference worst;
  const std::uint32_t channels = std::min(a_channels, b_channels);
  for (std::size_t p = 0; p < pixels; ++p) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const double d = std::abs(a[p * a_channels + c] / 257.0 - b[p * b_channels + c] / 257.0);
      if (d > worst.value) worst = {d, p};
    }
  }
  return worst;
}

}  // namespace osprane::heif::testing
