#include "raw/develop/camera_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/testing/shared_data.h"
#include "color/cct.h"
#include "tiff/tiff.h"

namespace osprane::raw::camera_color {
namespace {

Mat3 rows(std::array<double, 9> v) {
  Mat3 m;
  for (int i = 0; i < 9; ++i) m.at(i / 3, i % 3) = v[static_cast<std::size_t>(i)];
  return m;
}

// The built-in row of the Sony ILCE-7M3: both calibrations and forward
// matrices, illuminants A and D65.
ColorData sony() {
  ColorData d;
  d.color_matrix1 = rows({0.759047, -0.22787, 0.042531, -0.502563, 1.37732, 0.491076, -0.066877, 0.150947, 0.900094});
  d.color_matrix2 = rows({0.482867, -0.070899, -0.024574, -0.489531, 1.16667, 0.274244, -0.123988, 0.201218, 0.610148});
  d.forward_matrix1 = rows({0.787201, 0.113043, 0.064052, 0.265374, 0.902211, -0.167585, 0.052744, -0.364541, 1.1369});
  d.forward_matrix2 = rows({0.840001, 0.174345, -0.05005, 0.340881, 0.981246, -0.322127, 0.039232, -0.209817, 0.995689});
  d.calibration_illuminant1 = 17;
  d.calibration_illuminant2 = 21;
  return d;
}

Triple times_ones(const Mat3& m) {
  return {m.at(0, 0) + m.at(0, 1) + m.at(0, 2), m.at(1, 0) + m.at(1, 1) + m.at(1, 2), m.at(2, 0) + m.at(2, 1) + m.at(2, 2)};
}

void expect_near(const Mat3& a, const Mat3& b, double tolerance) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.at(r, c), b.at(r, c), tolerance) << r << "," << c;
}

TEST(CameraColorTest, WithoutMatricesTheCameraIsLinearSrgb) {
  const ColorData none;
  EXPECT_FALSE(has_matrix(none));
  const Triple m = wb_multipliers(none, color::D65_WHITE.x, color::D65_WHITE.y);
  for (double v : m) EXPECT_NEAR(v, 1.0, 1e-4);
  const Xy white = neutral_to_xy(none, {1.0, 1.0, 1.0});
  EXPECT_NEAR(white.x, 0.3127, 1e-6);
  EXPECT_NEAR(white.y, 0.3290, 1e-6);
  EXPECT_TRUE(camera_transform_of(none, 0.3127, 0.329).generic);
  EXPECT_FALSE(neutral_white(none, {0.5, 0.5, 0.5}, 0.3127, 0.329));
  EXPECT_FALSE(rebalance(none, color::D65_WHITE, color::D50_WHITE));
}

TEST(CameraColorTest, IlluminantTemperaturesAndWeights) {
  EXPECT_EQ(illuminant_temperature(7, true), 2856);
  EXPECT_EQ(illuminant_temperature(200, false), 6504);
  EXPECT_EQ(illuminant_temperature(17, false), 2856);
  EXPECT_EQ(illuminant_temperature(12, true), 6430);

  ColorData d = sony();
  d.calibration_illuminant1 = d.calibration_illuminant2 = 21;
  EXPECT_EQ(illuminant_weight(d, 0.38, 0.38), 1.0);

  d = sony();
  const Xy warm = color::temp_tint_to_xy(4000, 0);
  const double w = illuminant_weight(d, warm.x, warm.y);
  const double t = color::xy_to_temp_tint(warm).temperature;
  EXPECT_GT(w, 0.0);
  EXPECT_LT(w, 1.0);
  EXPECT_NEAR(w, (1 / t - 1 / 6504.0) / (1 / 2856.0 - 1 / 6504.0), 1e-12);
  EXPECT_EQ(illuminant_weight(d, 0.25, 0.25), 0.0);  // far bluer than D65
}

TEST(CameraColorTest, ASingleMatrixServesEveryWhite) {
  ColorData only = sony();
  only.color_matrix1.reset();
  only.forward_matrix1.reset();
  only.calibration_illuminant1 = 3;
  only.calibration_illuminant2 = 999;
  expect_near(xyz_to_camera(only, 0.44, 0.40), *only.color_matrix2, 0);
  expect_near(xyz_to_camera(only, 0.30, 0.31), *only.color_matrix2, 0);
}

TEST(CameraColorTest, AnalogBalanceAndCalibrationMultiplyTheColourMatrix) {
  ColorData d = sony();
  d.calibration_illuminant1 = d.calibration_illuminant2 = 21;  // weight 1: calibration 1 alone
  d.analog_balance = Triple{1.0, 0.5, 2.0};
  d.camera_calibration1 = Mat3::diagonal(1.1, 1.0, 0.9);
  const Mat3 got = xyz_to_camera(d, 0.3127, 0.329);
  expect_near(got, Mat3::mul(Mat3::diagonal(1.1, 0.5, 1.8), *d.color_matrix1), 1e-15);
}

TEST(CameraColorTest, MultipliersAndNeutralsAreInverse) {
  const ColorData d = sony();
  for (double kelvin : {2800.0, 4000.0, 5500.0, 7500.0}) {
    const Xy white = color::temp_tint_to_xy(kelvin, 0);
    const Triple m = wb_multipliers(d, white.x, white.y);
    EXPECT_EQ(std::min({m[0], m[1], m[2]}), 1.0);
    const Xy back = neutral_to_xy(d, {1 / m[0], 1 / m[1], 1 / m[2]});
    EXPECT_NEAR(back.x, white.x, 1e-7) << kelvin;
    EXPECT_NEAR(back.y, white.y, 1e-7) << kelvin;
  }
  // A neutral far outside the gamut is held inside [0.1, 0.7].
  const Xy clamped = neutral_to_xy(ColorData{}, {1.0, 0.0001, 0.0001});
  EXPECT_GE(clamped.x, 0.1);
  EXPECT_LE(clamped.x, 0.7);
  EXPECT_GE(clamped.y, 0.1);
  EXPECT_LE(clamped.y, 0.7);
}

TEST(CameraColorTest, TheTransformMapsCameraWhiteToWorkingWhite) {
  // With forward matrices that map (1, 1, 1) to D50, and without any.
  ColorData without = sony();
  without.forward_matrix1.reset();
  without.forward_matrix2.reset();
  for (const ColorData& d : {sony(), without, ColorData{}}) {
    for (double kelvin : {3000.0, 5000.0, 6504.0}) {
      const Xy white = color::temp_tint_to_xy(kelvin, 0);
      const CameraTransform t = camera_transform_of(d, white.x, white.y);
      for (double v : times_ones(t.matrix)) EXPECT_NEAR(v, 1.0, 1e-5) << kelvin;
      EXPECT_EQ(std::min({t.multipliers[0], t.multipliers[1], t.multipliers[2]}), 1.0f);
    }
  }
}

TEST(CameraColorTest, AsShotWhiteFollowsItsSources) {
  RawImage image;
  image.color = sony();
  image.color.as_shot_white_xy = std::array<double, 2>{0.40, 0.39};
  image.color.as_shot_neutral = Triple{0.5, 1.0, 0.7};
  EXPECT_EQ(as_shot_white_xy(image), (Xy{0.40, 0.39}));
  image.color.as_shot_white_xy.reset();
  const Xy from_neutral = as_shot_white_xy(image);
  EXPECT_EQ(from_neutral, neutral_to_xy(image.color, {0.5, 1.0, 0.7}));
  image.color.as_shot_neutral.reset();
  image.as_shot_wb = std::array<float, 3>{2.0f, 1.0f, 1.0f / 0.7f};
  const Xy from_multipliers = as_shot_white_xy(image);
  EXPECT_NEAR(from_multipliers.x, from_neutral.x, 1e-6);
  image.as_shot_wb = std::array<float, 3>{2.0f, 0.0f, 1.5f};
  EXPECT_EQ(as_shot_white_xy(image), color::D65_WHITE);
  image.as_shot_wb = std::array<float, 3>{2.0f, -1.0f, 1.5f};
  EXPECT_EQ(as_shot_white_xy_of(info(image)), color::D65_WHITE);
}

TEST(CameraColorTest, NeutralWhiteAndRebalance) {
  const ColorData d = sony();
  const Xy daylight = color::temp_tint_to_xy(5500, 0);
  const Xy tungsten = color::temp_tint_to_xy(3200, 5);
  // A colour developed under daylight that is grey under tungsten.
  const CameraTransform t = camera_transform_of(d, daylight.x, daylight.y);
  const Triple neutral = wb_multipliers(d, tungsten.x, tungsten.y);
  Triple camera = {1 / neutral[0], 1 / neutral[1], 1 / neutral[2]};
  for (int c = 0; c < 3; ++c) camera[c] *= t.multipliers[c];
  Triple working{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) working[r] += t.matrix.at(r, c) * camera[c];
  const auto found = neutral_white(d, working, daylight.x, daylight.y);
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->x, tungsten.x, 1e-6);
  EXPECT_NEAR(found->y, tungsten.y, 1e-6);
  EXPECT_FALSE(neutral_white(d, {-0.2, 0.5, 0.5}, daylight.x, daylight.y));

  expect_near(*rebalance(d, daylight, daylight), Mat3::identity(), 1e-6);
  const auto to_tungsten = rebalance(d, daylight, tungsten);
  ASSERT_TRUE(to_tungsten);
  // The grey-under-tungsten colour becomes neutral.
  Triple moved{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) moved[r] += to_tungsten->at(r, c) * working[c];
  EXPECT_NEAR(moved[0] / moved[1], 1.0, 1e-5);
  EXPECT_NEAR(moved[2] / moved[1], 1.0, 1e-5);
}

TEST(CameraColorTest, TheColourChartDngAgreesWithAnIndependentComputation) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  if (!std::filesystem::exists("/usr/bin/python3") ||
      osprane::testing::run_command("/usr/bin/python3 -c 'import numpy' 2>/dev/null && echo yes") != "yes\n")
    GTEST_SKIP() << "numpy for /usr/bin/python3 is not installed";
  const auto path = data / "dng" / "tinydng_colorchart.dng";
  const auto bytes = osprane::testing::read_file(path);
  const auto tiff = tiff::Tiff::parse(bytes);
  ASSERT_TRUE(tiff);
  const tiff::Ifd& ifd0 = tiff->ifds[0];
  ColorData d;
  const auto cm = ifd0.f64s(50721);
  ASSERT_TRUE(cm && cm->size() == 9);
  Mat3 m;
  for (int i = 0; i < 9; ++i) m.at(i / 3, i % 3) = (*cm)[static_cast<std::size_t>(i)];
  d.color_matrix1 = m;
  const auto ab = ifd0.f64s(50727);
  ASSERT_TRUE(ab && ab->size() == 3);
  d.analog_balance = Triple{(*ab)[0], (*ab)[1], (*ab)[2]};
  const auto neutral = ifd0.f64s(50728);
  ASSERT_TRUE(neutral && neutral->size() == 3);
  d.as_shot_neutral = Triple{(*neutral)[0], (*neutral)[1], (*neutral)[2]};

  const std::string script = (osprane::testing::source_dir() / "src/raw/develop/testing/dng_colour_model.py").string();
  int status = 0;
  std::istringstream reference(osprane::testing::run_command("/usr/bin/python3 '" + script + "' '" + path.string() + "'", &status));
  ASSERT_EQ(status, 0);
  double wx, wy;
  reference >> wx >> wy;
  Mat3 to_xyz, balanced;
  Triple mult;
  for (int i = 0; i < 9; ++i) reference >> to_xyz.at(i / 3, i % 3);
  for (double& v : mult) reference >> v;
  for (int i = 0; i < 9; ++i) reference >> balanced.at(i / 3, i % 3);
  ASSERT_TRUE(reference);

  RawImage image;
  image.color = d;
  const Xy white = as_shot_white_xy(image);
  EXPECT_NEAR(white.x, wx, 1e-9);
  EXPECT_NEAR(white.y, wy, 1e-9);
  expect_near(camera_to_xyz_d50(d, white.x, white.y), to_xyz, 1e-9);
  const Triple ours = wb_multipliers(d, white.x, white.y);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(ours[c], mult[c], 1e-9);
  const CameraTransform t = camera_transform(image, white.x, white.y);
  expect_near(t.matrix, balanced, 1e-9);
  for (double v : times_ones(t.matrix)) EXPECT_NEAR(v, 1.0, 1e-12);
}

}  // namespace
}  // namespace osprane::raw::camera_color
