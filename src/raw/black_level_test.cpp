#include "raw/black_level.h"

#include <gtest/gtest.h>

namespace osprane::raw {
namespace {

TEST(BlackLevel, PatternRepeatsOverTheActiveArea) {
  const BlackLevel b{{512, 513, 514, 515}, 2, 2, {}, {}};
  EXPECT_EQ(b.at(0, 0, 0, 1), 512);
  EXPECT_EQ(b.at(1, 0, 0, 1), 513);
  EXPECT_EQ(b.at(0, 1, 0, 1), 514);
  EXPECT_EQ(b.at(1, 1, 0, 1), 515);
  EXPECT_EQ(b.at(2, 2, 0, 1), 512);
  EXPECT_FLOAT_EQ(b.mean(), 513.5f);
}

TEST(BlackLevel, PlanesDeltasAndShortLists) {
  // Two cells of three planes each.
  const BlackLevel rgb{{10, 20, 30, 11, 21, 31}, 1, 2, {1, 2}, {100}};
  EXPECT_EQ(rgb.at(0, 0, 2, 3), 30 + 1 + 100);
  EXPECT_EQ(rgb.at(1, 0, 1, 3), 21 + 2 + 100);
  EXPECT_EQ(rgb.at(3, 1, 0, 3), 11);  // beyond both delta lists
  // An index beyond the values uses the first value; zero repeats count as 1.
  const BlackLevel short_list{{7, 8}, 0, 0, {}, {}};
  EXPECT_EQ(short_list.at(5, 5, 2, 3), 7);
  EXPECT_EQ((BlackLevel{{}, 1, 1, {}, {}}.at(0, 0, 0, 1)), 0);
  EXPECT_EQ((BlackLevel{{}, 1, 1, {}, {}}.mean()), 0);
}

TEST(BlackLevel, UniformAndDefault) {
  EXPECT_EQ(BlackLevel{}, BlackLevel::uniform(0));
  EXPECT_EQ(BlackLevel::uniform(64).at(99, 99, 0, 1), 64);
  EXPECT_EQ(BlackLevel::uniform(64).mean(), 64);
}

}  // namespace
}  // namespace osprane::raw

namespace osprane::raw {
namespace {

TEST(BlackRows, SameValuesAsAt) {
  const BlackLevel patterns[] = {
      BlackLevel{{1, 2, 3, 4, 5, 6}, 2, 1, {0.5f, 0.25f, 0.125f}, {10, 20, 30}},
      BlackLevel{{7}, 1, 1, {}, {1}},
      BlackLevel{std::vector<float>(17 * 2, 3.0f), 17, 2, {1, 2, 3, 4, 5}, {}},  // taller than prepared
  };
  for (const BlackLevel& black : patterns) {
    for (std::size_t spp : {1u, 3u}) {
      const BlackRows rows(black, 5, spp);
      std::vector<float> row(5 * spp);
      for (std::size_t r = 0; r < 40; ++r) {
        rows.fill(r, row);
        for (std::size_t c = 0; c < 5; ++c)
          for (std::size_t s = 0; s < spp; ++s) EXPECT_EQ(row[c * spp + s], black.at(c, r, s, spp)) << r << c << s;
      }
    }
  }
}

}  // namespace
}  // namespace osprane::raw
