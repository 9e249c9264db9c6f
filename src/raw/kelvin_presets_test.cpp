#include "raw/kelvin_presets.h"

#include <gtest/gtest.h>

#include <cmath>

#include "color/cct.h"
#include "raw/color_data.h"

namespace osprane::raw::kelvin_presets {
namespace {

constexpr float kTemps[] = {2500, 3200, 4500, 6000, 8500};
constexpr float kRed[] = {1.2f, 1.45f, 1.85f, 2.2f, 2.6f};    // red / green
constexpr float kBlue[] = {3.0f, 2.5f, 1.9f, 1.6f, 1.35f};    // blue / green

std::array<Entry, 5> entries() {
  std::array<Entry, 5> e;
  for (int i = 0; i < 5; ++i) e[i] = {kTemps[i], {kRed[i] * 512.0f, 512.0f, kBlue[i] * 512.0f}};
  return e;
}

KelvinPresets presets() { return *KelvinPresets::make(entries()); }

// The multipliers at a point of the log-ratio plane.
std::array<float, 3> at(double ln_red, double ln_blue) {
  return {static_cast<float>(std::exp(ln_red)), 1.0f, static_cast<float>(std::exp(ln_blue))};
}

TEST(KelvinPresetsTest, RefusesPresetsOutOfOrderOrOutOfRange) {
  ASSERT_TRUE(KelvinPresets::make(entries()));
  EXPECT_FLOAT_EQ(presets().presets[2].ratios[0], 1.85f);
  EXPECT_EQ(presets().presets[2].ratios[1], 1.0f);
  auto equal_temps = entries();
  equal_temps[2].temperature = 3200;
  EXPECT_FALSE(KelvinPresets::make(equal_temps));
  auto falling_red = entries();
  falling_red[3].multipliers[0] = 1.0f * 512.0f;
  EXPECT_FALSE(KelvinPresets::make(falling_red));
  auto rising_blue = entries();
  rising_blue[4].multipliers[2] = 2.0f * 512.0f;
  EXPECT_FALSE(KelvinPresets::make(rising_blue));
  for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    auto e = entries();
    e[1].multipliers[1] = bad;
    EXPECT_FALSE(KelvinPresets::make(e)) << bad;
  }
}

TEST(KelvinPresetsTest, RatiosThatOverflowSinglePrecisionAreRefused) {
  // Each multiplier finite, but blue / green is above the float range in
  // the first preset and below it in the last. Found by fuzzing.
  auto huge = entries();
  huge[0].multipliers = {8.29e-33f, 1.16e-19f, 5.19e34f};
  EXPECT_FALSE(KelvinPresets::make(huge));
  auto tiny = entries();
  tiny[4].multipliers = {1.0f, 1e30f, 1e-20f};
  EXPECT_FALSE(KelvinPresets::make(tiny));
}

TEST(KelvinPresetsTest, AbsurdTemperaturesGiveARangedAnswerOrNone) {
  // Presets a fraction of a kelvin apart at near-zero temperatures.
  std::array<Entry, 5> e = entries();
  const float temps[] = {6.6e-33f, 2.0e-9f, 6.8e-7f, 1.09e27f, 1.1e27f};
  for (int i = 0; i < 5; ++i) e[i].temperature = temps[i];
  const auto odd = KelvinPresets::make(e);
  ASSERT_TRUE(odd);
  for (const auto& m : {at(-30, 40), at(0.5, 0.5), at(40, -30), std::array<float, 3>{5.96e-7f, 2.73e-6f, 4.24e-19f}}) {
    const auto found = odd->temp_tint(m);
    if (!found) continue;
    EXPECT_TRUE(found->temperature >= 2000.0 && found->temperature <= 50000.0) << found->temperature;
    EXPECT_TRUE(std::fabs(found->tint) <= 150.0) << found->tint;
  }
}

TEST(KelvinPresetsTest, PresetMultipliersGiveTheirTemperature) {
  const KelvinPresets k = presets();
  for (int i = 0; i < 5; ++i) {
    const auto found = k.temp_tint({kRed[i], 1.0f, kBlue[i]});
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->temperature, kTemps[i], 0.01) << i;
    EXPECT_NEAR(found->tint, 0.0, 1e-6) << i;
  }
}

TEST(KelvinPresetsTest, HalfwayIsTheMiredMidpoint) {
  const auto found = presets().temp_tint(at((std::log(1.45) + std::log(1.85)) / 2, (std::log(2.5) + std::log(1.9)) / 2));
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->temperature, 1e6 / ((1e6 / 3200 + 1e6 / 4500) / 2), 0.5);
  EXPECT_NEAR(found->temperature, 3740, 1.0);
  EXPECT_NEAR(found->tint, 0.0, 1e-4);  // the multipliers pass through single precision
}

TEST(KelvinPresetsTest, TheEndSegmentsExtendWithinLimits) {
  const KelvinPresets k = presets();
  const double r0 = std::log(1.2), b0 = std::log(3.0), r1 = std::log(1.45), b1 = std::log(2.5);
  const auto warm = k.temp_tint(at(r0 - 0.2 * (r1 - r0), b0 - 0.2 * (b1 - b0)));
  ASSERT_TRUE(warm);
  EXPECT_LT(warm->temperature, 2500);
  EXPECT_GE(warm->temperature, 2000);
  EXPECT_EQ(k.temp_tint(at(r0 - 50 * (r1 - r0), b0 - 50 * (b1 - b0)))->temperature, 2000);
  const double r4 = std::log(2.6), b4 = std::log(1.35), r3 = std::log(2.2), b3 = std::log(1.6);
  const auto cool = k.temp_tint(at(r4 + 0.3 * (r4 - r3), b4 + 0.3 * (b4 - b3)));
  ASSERT_TRUE(cool);
  EXPECT_GT(cool->temperature, 8500);
  EXPECT_LE(k.temp_tint(at(r4 + 40 * (r4 - r3), b4 + 40 * (b4 - b3)))->temperature, 50000);
}

TEST(KelvinPresetsTest, TintIsLimitedAndBadMultipliersGiveNothing) {
  const KelvinPresets k = presets();
  const auto far = k.temp_tint(at(3.0, 3.0));
  ASSERT_TRUE(far);
  EXPECT_LE(std::fabs(far->tint), 150.0);
  const auto other = k.temp_tint(at(-3.0, -3.0));
  ASSERT_TRUE(other);
  EXPECT_LE(std::fabs(other->tint), 150.0);
  EXPECT_NE(far->tint, 0.0);
  EXPECT_FALSE(k.temp_tint({0.0f, 1.0f, 1.0f}));
  EXPECT_FALSE(k.temp_tint({1.0f, -1.0f, 1.0f}));
  EXPECT_FALSE(k.temp_tint({1.0f, 1.0f, NAN}));
}

TEST(KelvinPresetsTest, AsShotWhiteNeedsPresetsAndMultipliers) {
  ColorData data;
  EXPECT_FALSE(as_shot_white(data, std::array<float, 3>{1.85f, 1.0f, 1.9f}));
  data.kelvin_presets = presets();
  EXPECT_FALSE(as_shot_white(data, std::nullopt));
  const auto white = as_shot_white(data, std::array<float, 3>{1.85f, 1.0f, 1.9f});
  ASSERT_TRUE(white);
  const color::Xy want = color::temp_tint_to_xy(presets().temp_tint({1.85f, 1.0f, 1.9f})->temperature, 0.0);
  EXPECT_NEAR(white->x, want.x, 1e-9);
  EXPECT_NEAR(white->y, want.y, 1e-9);
}

TEST(KelvinPresetsTest, CoversSixSonyModels) {
  const struct {
    std::optional<std::string_view> make;
    std::string_view model;
    bool covered;
  } cases[] = {
      {"Sony", "ILCE-7S", true},       {"SONY", "SONY ILCE-7S", true},      {std::nullopt, "ilce-7s", true},
      {"Canon", "ILCE-7S", false},     {"Sony", "ILCE-7SM2", false},        {std::nullopt, "sony ILCE-7S", false},
      {"SONY CORP", " SLT-A33 ", true}, {"Sonyx", "SLT-A33", false},        {"", "DSC-RX10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(covers(c.make, c.model), c.covered) << c.model;
  EXPECT_TRUE(covers_camera("Sony DSC-RX10"));
  EXPECT_FALSE(covers_camera("Sony DSC-RX10M4"));
  EXPECT_TRUE(covers_camera("ILCA-99M2"));
}

}  // namespace
}  // namespace osprane::raw::kelvin_presets
