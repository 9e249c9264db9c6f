#include "raw/cfa.h"

#include <gtest/gtest.h>

namespace osprane::raw {
namespace {

using Cells = std::vector<std::uint8_t>;

TEST(Cfa, BayerStaticReadsFourLettersElseRggb) {
  struct Case {
    const char* text;
    Cells cells;
  } cases[] = {
      {"RGGB", {0, 1, 1, 2}}, {"GRBG", {1, 0, 2, 1}}, {"BGGR", {2, 1, 1, 0}},
      {"GRB", {0, 1, 1, 2}},  {"RGBX", {0, 1, 1, 2}}, {"", {0, 1, 1, 2}}, {"rggb", {0, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    const Cfa cfa = Cfa::bayer_static(c.text);
    EXPECT_EQ(cfa.cells, c.cells) << c.text;
    EXPECT_EQ(cfa.width, 2u);
    EXPECT_EQ(cfa.height, 2u);
  }
}

TEST(Cfa, XTransRows) {
  const Cfa x = Cfa::xtrans();
  EXPECT_EQ(x.width, 6u);
  EXPECT_EQ(x.height, 6u);
  EXPECT_EQ(x.name(), "GGRGGBGGBGGRBRGRBGGGBGGRGGRGGBRBGBRG");
  EXPECT_TRUE(x.is_valid());
  EXPECT_FALSE(x.is_bayer());
}

TEST(Cfa, ShiftedRephasesThePattern) {
  const Cfa rggb = Cfa::bayer_static("RGGB");
  EXPECT_EQ(rggb.shifted(1, 0).name(), "GRBG");
  EXPECT_EQ(rggb.shifted(0, 1).name(), "GBRG");
  EXPECT_EQ(rggb.shifted(1, 1).name(), "BGGR");
  EXPECT_EQ(rggb.shifted(2, 2).name(), "RGGB");
  EXPECT_EQ(rggb.shifted(8, 4).name(), "RGGB");
  // The shifted pattern read at (x, y) is the original at (x + dx, y + dy).
  const Cfa x = Cfa::xtrans();
  const Cfa s = x.shifted(5, 3);
  for (std::size_t y = 0; y < 12; ++y)
    for (std::size_t c = 0; c < 12; ++c) EXPECT_EQ(s.color_at(c, y), x.color_at(c + 5, y + 3));
}

TEST(Cfa, IsBayerNeedsOneRedTwoGreenOneBlue) {
  EXPECT_TRUE(Cfa::bayer_static("GBRG").is_bayer());
  EXPECT_FALSE((Cfa{{0, 0, 1, 2}, 2, 2}.is_bayer()));
  EXPECT_FALSE((Cfa{{0, 1, 1, 3}, 2, 2}.is_bayer()));
  EXPECT_FALSE((Cfa{{0, 1, 1}, 2, 2}.is_bayer()));
}

TEST(Cfa, ValidityAndNames) {
  EXPECT_EQ((Cfa{{0, 1, 3, 2}, 2, 2}.name()), "RG?B");
  EXPECT_FALSE((Cfa{{0, 1, 3, 2}, 2, 2}.is_valid()));
  EXPECT_FALSE((Cfa{{0, 1, 1}, 2, 2}.is_valid()));
  EXPECT_FALSE((Cfa{Cells(17 * 1, 1), 17, 1}.is_valid()));
  EXPECT_FALSE((Cfa{{}, 0, 0}.is_valid()));
  EXPECT_TRUE((Cfa{Cells(16 * 16, 1), 16, 16}.is_valid()));
  EXPECT_TRUE((Cfa{{1}, 1, 1}.is_valid()));
}

}  // namespace
}  // namespace osprane::raw
