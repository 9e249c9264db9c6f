#include "base/sample_vector.h"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

namespace osprane::base {
namespace {

// Elements never written read 0, whether the vector was sized at once,
// grown inside a reserve, or moved to a larger block.
TEST(SampleVector, UnwrittenElementsAreZero) {
  SampleVector<std::uint16_t> sized(5'000'000);
  EXPECT_TRUE(std::all_of(sized.begin(), sized.end(), [](auto v) { return v == 0; }));

  SampleVector<float> reserved;
  reserved.reserve(1000);
  reserved.resize(1000);
  EXPECT_TRUE(std::all_of(reserved.begin(), reserved.end(), [](auto v) { return v == 0.0f; }));

  SampleVector<std::uint8_t> grown = {7, 8, 9};
  grown.resize(100'000);
  EXPECT_EQ(grown[0], 7);
  EXPECT_EQ(grown[2], 9);
  EXPECT_TRUE(std::all_of(grown.begin() + 3, grown.end(), [](auto v) { return v == 0; }));
}

}  // namespace
}  // namespace osprane::base
