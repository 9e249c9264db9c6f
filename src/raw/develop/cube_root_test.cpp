#include "raw/develop/cube_root.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace osprane::raw::demosaic {
namespace {

// Compares four lanes with cbrtf bit for bit; returns the first input that
// differs, or 0.
float first_difference(const std::vector<float>& inputs) {
  for (std::size_t i = 0; i + lanes::kLanes <= inputs.size(); i += lanes::kLanes) {
    const lanes::F4 out = cube_root_normal(lanes::load(inputs.data() + i));
    for (std::size_t l = 0; l < lanes::kLanes; ++l)
      if (std::bit_cast<std::uint32_t>(out[l]) != std::bit_cast<std::uint32_t>(cbrtf(inputs[i + l])))
        return inputs[i + l];
  }
  return 0.0f;
}

TEST(CubeRootTest, GivesTheSystemCbrtfBitForBit) {
  ASSERT_TRUE(cube_root_matches_system()) << "the vector cube root differs from this system's cbrtf";
  // Exact cubes, powers of two with every exponent remainder, the L*a*b*
  // threshold, the largest float, and the ends of a binade.
  std::vector<float> inputs = {1.0f, 8.0f, 27.0f, 64.0f, 0.125f, 1e-3f, 1000.0f, 0.008856f,
                               std::nextafter(0.008856f, 1.0f), FLT_MAX, FLT_MIN, 2.0f, 4.0f, 0.5f, 0.25f,
                               std::nextafter(1.0f, 0.0f), std::nextafter(2.0f, 0.0f), std::nextafter(4.0f, 8.0f),
                               3.0f, 0.95047f};
  while (inputs.size() % lanes::kLanes != 0) inputs.push_back(1.0f);
  EXPECT_EQ(first_difference(inputs), 0.0f);
  // A sweep over every normal float at a stride that visits all exponents
  // and mantissas of every shape.
  std::vector<float> sweep;
  for (std::uint32_t b = std::bit_cast<std::uint32_t>(FLT_MIN); b < 0x7f800000u; b += 997)
    sweep.push_back(std::bit_cast<float>(b));
  while (sweep.size() % lanes::kLanes != 0) sweep.push_back(1.0f);
  EXPECT_EQ(first_difference(sweep), 0.0f);
}

}  // namespace
}  // namespace osprane::raw::demosaic
