// Test support: the checks every vendor decoder test makes of a decoded
// image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "raw/raw_image.h"

namespace osprane::raw::testing {

inline void expect_samples(const RawImage& image, const std::vector<std::uint16_t>& want) {
  ASSERT_TRUE(image.data.u16());
  ASSERT_EQ(image.data.u16()->size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), image.data.u16()->begin()));
}

// Size, pattern, area, crop, levels, aspect and orientation agree between
// a full and a header-only decode.
inline void expect_same_header(const RawImage& full, const RawImage& header) {
  EXPECT_TRUE(header.data.empty());
  EXPECT_EQ(header.width, full.width);
  EXPECT_EQ(header.height, full.height);
  EXPECT_EQ(header.cfa, full.cfa);
  EXPECT_EQ(header.active_area, full.active_area);
  EXPECT_EQ(header.crop, full.crop);
  EXPECT_EQ(header.black, full.black);
  EXPECT_EQ(header.as_shot_wb, full.as_shot_wb);
  EXPECT_EQ(header.pixel_aspect, full.pixel_aspect);
  EXPECT_EQ(header.orientation, full.orientation);
  EXPECT_EQ(header.format, full.format);
}

}  // namespace osprane::raw::testing
