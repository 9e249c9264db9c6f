#include "develop/sections/hdr.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/testing/values.h"

namespace osprane::develop::settings {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
using osprane::testing::kInf;

TEST(HdrPeak, FollowsHeadroomWithinOneToThirtyTwo) {
  struct Case {
    bool enabled;
    double max_ev;
    float want;
  };
  const Case cases[] = {
      {false, 3.0, 1.0f},  {false, 5.0, 1.0f},  {true, 3.0, 8.0f},   {true, 7.0, 32.0f},
      {true, 5.0, 32.0f},  {true, 0.0, 1.0f},   {true, -1.0, 1.0f},  {true, kNan, 8.0f},
      {true, kInf, 8.0f},  {true, -kInf, 8.0f}, {true, 2.5, std::exp2(2.5f)},
  };
  for (const Case& c : cases) {
    Hdr hdr;
    hdr.enabled = c.enabled;
    hdr.max_ev = c.max_ev;
    EXPECT_EQ(hdr.peak(), c.want) << c.enabled << " " << c.max_ev;
  }
}

TEST(HdrIsDefault, ComparesUnderIeeeRules) {
  EXPECT_TRUE(Hdr{}.is_default());
  Hdr negative_zero;
  negative_zero.sdr_whites = -0.0;
  EXPECT_TRUE(negative_zero.is_default());

  Hdr on;
  on.enabled = true;
  EXPECT_FALSE(on.is_default());
  Hdr headroom;
  headroom.max_ev = 4.0;
  EXPECT_FALSE(headroom.is_default());
  Hdr offset;
  offset.sdr_clarity = 1e-300;
  EXPECT_FALSE(offset.is_default());
  Hdr nan;
  nan.max_ev = kNan;
  EXPECT_FALSE(nan.is_default());
  EXPECT_EQ(nan.peak(), 1.0f);  // off: the headroom does not matter
  EXPECT_FALSE(nan == nan);
}

}  // namespace
}  // namespace osprane::develop::settings
