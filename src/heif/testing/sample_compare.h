// Test support: full-size sample comparisons, compiled with the fixtures at
// the build's optimisation (the test cases themselves are not optimised).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace osprane::heif::testing {

// 16-bit big-endian samples (ImageMagick's "-depth 16 -endian MSB" output).
std::vector<std::uint16_t> big_endian_samples(std::span<const std::uint8_t> bytes);

// The largest difference, in 8-bit steps (a 16-bit sample divided by 257),
// between two interleaved images over the channels both have, and the
// first pixel where it occurs.
struct WorstDifference {
  double value = 0;
  std::size_t pixel = 0;
};
WorstDifference worst_difference(std::span<const std::uint16_t> a, std::uint32_t a_channels,
                                 std::span<const std::uint16_t> b, std::uint32_t b_channels, std::size_t pixels);

}  // namespace osprane::heif::testing
