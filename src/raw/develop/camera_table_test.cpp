#include "raw/develop/camera_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "raw/develop/camera_color.h"

namespace osprane::raw::camera_table {
namespace {

using color::Mat3;

// Every name of the full table, with placeholder matrices: lookups depend
// on names only.
std::vector<Camera> named_rows() {
  const std::pair<const char*, std::vector<const char*>> makes[] = {
      {"ARRI", {"D21"}},
      {"Arashi Vision", {"Insta360 X5"}},
      {"Canon", {"Digital Rebel XTi", "EOS-1D X Mark II", "EOS-1Ds Mark III", "EOS-1Ds Mark II", "EOS 100D", "EOS 200D",
                 "EOS 200D II", "EOS 5DS", "EOS 5D", "EOS 5D Mark III", "EOS 5D Mark II", "EOS 5D Mark IV", "EOS 600D",
                 "EOS M", "EOS R10", "EOS R5", "EOS R5m2", "EOS R6", "EOS R6m2", "EOS RP", "EOS R", "PowerShot S90"}},
      {"Fujifilm", {"GFX 100", "X-T3", "X-T4"}},
      {"Nikon", {"D200", "D3300", "D800E", "D810", "Z f"}},
      {"Sony", {"ILCE-7M3", "ILCE-7RM3", "ILCE-7RM4"}},
  };
  std::vector<Camera> rows;
  for (const auto& [make, models] : makes)
    for (const char* model : models) rows.push_back(Camera{make, model, {}, {}, {}, {}});
  return rows;
}

TEST(CameraTableTest, KeysNormaliseModelNames) {
  EXPECT_EQ(key("CANON", "Canon EOS 400D DIGITAL"), "400D");
  EXPECT_EQ(key("CANON", "EOS-1D X Mark II"), "EOS-1D X MARK II");
  EXPECT_EQ(key("NIKON", "NIKON Z f"), "Z F");
  EXPECT_EQ(key("CANON", "Canon EOS"), "");
  EXPECT_EQ(key("CANON", "DIGITAL"), "DIGITAL");
  EXPECT_EQ(make_word("NIKON CORPORATION"), "NIKON");
  EXPECT_EQ(make_word("  "), std::nullopt);
}

TEST(CameraTableTest, LookupsFollowAliasesThenRows) {
  const std::vector<Camera> rows = named_rows();
  const struct {
    std::optional<std::string_view> make;
    std::string_view model;
    const char* want;  // model of the row found, or null
  } cases[] = {
      {"Canon", "Canon EOS 400D DIGITAL", "Digital Rebel XTi"},
      {"Canon", "Canon EOS DIGITAL REBEL XTi", "Digital Rebel XTi"},
      {"SONY", "ILCE-7RM5", "ILCE-7RM4"},
      {"NIKON CORPORATION", "NIKON Z 6_2", "Z f"},
      {std::nullopt, "Canon EOS R5", "EOS R5"},
      {"Nikon", "EOS R5", nullptr},
      {"Sony", "sony  ilce-7m3", "ILCE-7M3"},
      {"Canon", "EOS", nullptr},
      {"Canon", "EOS 5D", "EOS 5D"},
      {"Canon", "EOS 6D Mark II", "EOS RP"},
      {"Canon", "EOS 5DS R", "EOS 5DS"},
      {"Canon", "EOS 1300D", nullptr},
  };
  for (const auto& c : cases) {
    const Camera* row = find_in(rows, aliases(), c.make, c.model);
    if (c.want == nullptr) {
      EXPECT_EQ(row, nullptr) << c.model;
    } else {
      ASSERT_NE(row, nullptr) << c.model;
      EXPECT_EQ(row->model, c.want) << c.model;
    }
  }
  // An alias whose row is missing gives nothing rather than a similar row.
  std::vector<Camera> without_xti(rows.begin() + 3, rows.end());
  EXPECT_EQ(find_in(without_xti, aliases(), "Canon", "EOS 400D"), nullptr);
}

TEST(CameraTableTest, OneNameCutIntoMakeAndModel) {
  const std::vector<Camera> rows = named_rows();
  const Camera* insta = find_camera_in(rows, aliases(), "Arashi Vision Insta360 X5");
  ASSERT_NE(insta, nullptr);
  EXPECT_EQ(insta->model, "Insta360 X5");
  EXPECT_EQ(find_camera_in(rows, aliases(), ""), nullptr);
  EXPECT_EQ(find_camera_in(rows, aliases(), "X-T3")->make, "Fujifilm");
  EXPECT_EQ(find_camera_in(rows, aliases(), "NIKON CORPORATION NIKON D810")->model, "D810");
}

TEST(CameraTableTest, TheBuiltInTableFindsItsCameras) {
  ASSERT_NE(find("Canon", "Canon EOS 400D DIGITAL"), nullptr);
  EXPECT_EQ(find("SONY", "ILCE-7RM5")->model, "ILCE-7RM4");
  EXPECT_EQ(find("NIKON CORPORATION", "NIKON Z 6_2")->model, "Z f");
  EXPECT_EQ(find("Canon", "Canon EOS 6D Mark II")->model, "EOS RP");
  EXPECT_EQ(find_camera("FUJIFILM GFX100S")->model, "GFX 100");
  for (const Alias& alias : aliases()) {
    const Camera* row = find(alias.make, alias.alias);
    if (row != nullptr) {
      EXPECT_EQ(row->model, alias.model);
    }
  }
}

TEST(CameraTableTest, EveryRowMeetsTheNormalisation) {
  const std::array<double, 3> d50 = color::xy_to_xyz(color::D50_WHITE);
  const color::Xy whites[2] = {{0.44757, 0.40745}, color::D65_WHITE};
  for (const Camera& row : cameras()) {
    const Mat3* cms[2] = {&row.color_matrix1, &row.color_matrix2};
    const Mat3* fms[2] = {&row.forward_matrix1, &row.forward_matrix2};
    for (int k = 0; k < 2; ++k) {
      const auto w = color::xy_to_xyz(whites[k]);
      double largest = -1e9;
      for (int r = 0; r < 3; ++r)
        largest = std::max(largest, cms[k]->at(r, 0) * w[0] + cms[k]->at(r, 1) * w[1] + cms[k]->at(r, 2) * w[2]);
      EXPECT_NEAR(largest, 1.0, 2e-4) << row.make << " " << row.model << " colour matrix " << k + 1;
      for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(fms[k]->at(r, 0) + fms[k]->at(r, 1) + fms[k]->at(r, 2), d50[static_cast<std::size_t>(r)], 1e-5)
            << row.make << " " << row.model << " forward matrix " << k + 1 << " row " << r;
    }
  }
  EXPECT_GE(cameras().size(), 40u);
}

TEST(CameraTableTest, FillsOnlyColourDataWithoutMatrices) {
  const Camera& row = cameras()[0];
  ColorData empty;
  EXPECT_TRUE(row.fill(empty));
  EXPECT_EQ(empty.calibration_illuminant1, 17);
  EXPECT_EQ(empty.calibration_illuminant2, 21);
  EXPECT_EQ(empty.forward_matrix2, row.forward_matrix2);
  ColorData own;
  own.color_matrix2 = Mat3::identity();
  const ColorData before = own;
  EXPECT_FALSE(row.fill(own));
  EXPECT_EQ(own, before);
}

TEST(CameraTableTest, AsShotWhiteThroughTheRow) {
  const Camera* row = find("Sony", "ILCE-7M3");
  ASSERT_NE(row, nullptr);
  const ColorData none;
  EXPECT_FALSE(as_shot_white_through(*row, none, std::array<float, 3>{2.0f, 1.0f, 0.0f}));
  EXPECT_FALSE(as_shot_white_through(*row, none, std::nullopt));
  const auto white = as_shot_white_through(*row, none, std::array<float, 3>{2.0f, 1.0f, 1.5f});
  ASSERT_TRUE(white);
  ColorData filled;
  row->fill(filled);
  EXPECT_EQ(*white, camera_color::neutral_to_xy(filled, {0.5, 1.0, 1.0 / 1.5}));
  EXPECT_NE(*white, camera_color::neutral_to_xy(none, {0.5, 1.0, 1.0 / 1.5}));
}

}  // namespace
}  // namespace osprane::raw::camera_table
