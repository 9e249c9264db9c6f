#include "pipeline/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <map>
#include <filesystem>
#include <sstream>
#include <vector>

#include "base/numbers.h"
#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "base/testing/values.h"
#include "develop/settings.h"
#include "pipeline/filters.h"
#include "pipeline/geometry.h"
#include "raster/blur.h"

namespace osprane::pipeline::prepare {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Mask;
using develop::settings::MaskComponent;
using develop::settings::MaskShape;
using raster::Image;
using raster::Rgb;

using osprane::testing::kNaNf;

SharedRgb noisy_image(std::size_t w, std::size_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.01f, 1.0f);
  return std::make_shared<const Image<Rgb>>(raster::from_fn(w, h, [&](std::size_t x, std::size_t) {
    const float base = x < w / 2 ? 0.1f : 0.6f;
    return Rgb{base * d(rng), base * d(rng), base * d(rng)};
  }));
}

Mask mask_with(void (*set)(develop::settings::LocalAdjustments&)) {
  Mask m;
  m.id = 3;
  m.components.push_back(MaskComponent{std::nullopt, develop::settings::MaskOp::Add, false,
                                       MaskShape{MaskShape::Linear{{0.2, 0.5}, {0.8, 0.5}}}});
  set(m.adjust);
  return m;
}

// Everything on: tone base, clarity, texture, dehaze and chroma.
DevelopSettings all_planes() {
  DevelopSettings s;
  s.light.highlights = -40;
  s.effects.clarity = 20;
  s.effects.texture = 10;
  s.effects.dehaze = 30;
  s.masks.push_back(mask_with([](auto& a) { a.moire = 50; }));
  return s;
}

// Which of the log-luminance, tone-base, clarity, texture, dehaze and
// chroma planes two prepares share (the very same shared plane).
std::vector<bool> shared_planes(const Prepared& a, const Prepared& b) {
  return {a.log_l == b.log_l,     a.base == b.base,     a.clarity == b.clarity,
          a.texture == b.texture, a.dehaze == b.dehaze, a.chroma == b.chroma};
}

TEST(PlaneSigmas, RadiiFollowTheScaleLength) {
  const DevelopSettings s = all_planes();
  PlaneSigmas a = plane_sigmas(s, 2000.0, false);
  EXPECT_EQ(a.base_radius, 24.0f);
  EXPECT_EQ(a.clarity_radius, 24.0f);
  EXPECT_FLOAT_EQ(*a.texture_sigma, 3.6f);
  EXPECT_EQ(a.dehaze_sigma, 40.0f);
  EXPECT_EQ(a.chroma_sigma, 8.0f);
  EXPECT_EQ(a.median_radius, 3u);
  EXPECT_EQ(plane_sigmas(s, 2000.0, true).base_radius, 30.0f);
  DevelopSettings legacy = s;
  legacy.process.value = 1;
  EXPECT_EQ(plane_sigmas(legacy, 2000.0, false).median_radius, 0u);

  const PlaneSigmas b = plane_sigmas(s, 100.0, false);
  EXPECT_FLOAT_EQ(*b.base_radius, 1.5f);
  EXPECT_FLOAT_EQ(*b.clarity_radius, 1.2f);
  EXPECT_FLOAT_EQ(*b.texture_sigma, 0.6f);
  EXPECT_FLOAT_EQ(*b.dehaze_sigma, 2.0f);
  EXPECT_FLOAT_EQ(*b.chroma_sigma, 1.0f);
  EXPECT_EQ(b.median_radius, 0u);
  // The median radius is capped with the tone base at large scales.
  EXPECT_EQ(plane_sigmas(s, 1e6, true).median_radius, kMaxMedianRadius);

  EXPECT_EQ(plane_sigmas(DevelopSettings{}, 2000.0, false), PlaneSigmas{});
}

TEST(PlaneSigmas, WhichMaskAdjustmentsAskForWhichPlanes) {
  struct Case {
    void (*set)(develop::settings::LocalAdjustments&);
    bool texture, chroma, base;
  };
  const Case cases[] = {
      {[](auto& a) { a.defringe = -20; }, false, false, false},
      {[](auto& a) { a.defringe = 20; }, true, false, false},
      {[](auto& a) { a.noise = -30; }, true, false, false},
      {[](auto& a) { a.noise = 30; }, true, true, false},
      {[](auto& a) { a.sharpness = 10; }, true, false, false},
      {[](auto& a) { a.moire = -5; }, false, true, false},
      {[](auto& a) { a.shadows = std::nan(""); }, false, false, true},
  };
  for (const Case& c : cases) {
    DevelopSettings s;
    s.masks.push_back(mask_with(c.set));
    s.masks.back().visible = false;  // hidden masks count too
    const PlaneSigmas p = plane_sigmas(s, 1000.0, false);
    EXPECT_EQ(p.texture_sigma.has_value(), c.texture);
    EXPECT_EQ(p.chroma_sigma.has_value(), c.chroma);
    EXPECT_EQ(p.base_radius.has_value(), c.base);
  }
  DevelopSettings sharpen;
  sharpen.detail.sharpen_amount = 40;
  EXPECT_TRUE(plane_sigmas(sharpen, 1000.0, false).texture_sigma.has_value());
}

TEST(AirlightOf, NinetyNinePointFivePercentInTotalOrder) {
  EXPECT_EQ(airlight_of({}), 1.0f);
  EXPECT_EQ(airlight_of({0.3f}), 0.3f);
  EXPECT_EQ(airlight_of({0.01f}), 0.05f);
  EXPECT_EQ(airlight_of({kNaNf}), 0.05f);
  std::vector<float> s(1000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>((i * 379) % 1000) / 1000.0f;
  EXPECT_EQ(airlight_of(s), 0.995f);  // index 995 of the ascending order
  // A positive NaN sorts above every number, so six of them hold index
  // 995 (and count as no airlight); negative NaN sorts below.
  for (std::size_t i = 0; i < 6; ++i) s[i] = kNaNf;
  EXPECT_EQ(airlight_of(s), 0.05f);
  for (std::size_t i = 0; i < 6; ++i) s[i] = -kNaNf;
  EXPECT_EQ(airlight_of(s), 0.995f);
}

TEST(Prepare, OnlyLogLuminanceWhenNothingAsksForPlanes) {
  const SharedRgb image = noisy_image(64, 48, 1);
  const geometry::Frame frame = geometry::Frame::with_lens(64, 48, DevelopSettings{}, true, nullptr);
  Planes planes = Planes::fresh(11, 12);
  const Prepared p = prepare(image, DevelopSettings{}, frame, false, planes, nullptr, 64.0);
  ASSERT_TRUE(p.log_l);
  EXPECT_EQ(p.base, p.log_l);
  EXPECT_FALSE(p.clarity || p.texture || p.dehaze || p.chroma);
  EXPECT_EQ(p.airlight, 1.0f);
  EXPECT_TRUE(p.masks.empty());
  EXPECT_EQ(p.image, image);
  EXPECT_EQ(p.scale, 64.0);
  for (std::size_t i = 0; i < image->pixels.size(); ++i)
    EXPECT_EQ(p.log_l->pixels[i], std::log2(color::luminance_2020(image->pixels[i]) / 0.18f));
}

TEST(Prepare, PlanesAreWhatTheirStepsBuild) {
  const SharedRgb image = noisy_image(90, 70, 2);
  const geometry::Frame frame = geometry::Frame::with_lens(90, 70, DevelopSettings{}, true, nullptr);
  const DevelopSettings s = all_planes();
  const double m = 900.0;
  Planes planes = Planes::fresh(1, 2);
  const Prepared p = prepare(image, s, frame, false, planes, nullptr, m);
  const PlaneSigmas sig = plane_sigmas(s, m, false);
  const Plane log_l = raster::map(*image, log_lum);
  EXPECT_EQ(*p.log_l, log_l);
  EXPECT_EQ(*p.base, filters::guided_fast(filters::median_hv(log_l, sig.median_radius), *sig.base_radius, 0.35f));
  EXPECT_EQ(*p.clarity, filters::guided_fast(log_l, *sig.clarity_radius, 0.8f));
  EXPECT_EQ(*p.texture, raster::gaussian(log_l, *sig.texture_sigma));
  const Plane dark = raster::gaussian(raster::map(*image, dark_of), *sig.dehaze_sigma);
  EXPECT_EQ(*p.dehaze, dark);
  std::vector<float> samples;
  for (std::size_t i = 0; i < dark.pixels.size(); i += 7) samples.push_back(dark.pixels[i]);
  EXPECT_EQ(p.airlight, airlight_of(samples));
  EXPECT_EQ(*p.chroma, raster::gaussian(masks::chromaticity(*image), *sig.chroma_sigma));
  ASSERT_EQ(p.masks.size(), 1u);
  EXPECT_EQ(p.masks[0].id, 3u);
}

// The second prepare with the same inputs hands back the very planes the
// first one built: the keyed slots are reused, nothing is computed again.
TEST(Prepare, SecondPrepareReusesEveryPlane) {
  const SharedRgb image = noisy_image(80, 60, 3);
  const geometry::Frame frame = geometry::Frame::with_lens(80, 60, DevelopSettings{}, true, nullptr);
  const DevelopSettings s = all_planes();
  Planes planes = Planes::fresh(5, 6);
  const Prepared first = prepare(image, s, frame, false, planes, nullptr, 2000.0);
  const Prepared second = prepare(image, s, frame, false, planes, nullptr, 2000.0);
  EXPECT_EQ(shared_planes(first, second), std::vector<bool>(6, true));
  EXPECT_EQ(second.airlight, first.airlight);

  // A larger scale changes every radius but the capped tone base (24, with
  // median radius 3 both times): only its plane stays.
  const Prepared third = prepare(image, s, frame, false, planes, nullptr, 2200.0);
  EXPECT_EQ(shared_planes(first, third), (std::vector<bool>{true, true, false, false, false, false}));
}

TEST(Prepare, NoiseReductionChangeKeepsTheLargePlanes) {
  const SharedRgb image = noisy_image(80, 60, 4);
  const geometry::Frame frame = geometry::Frame::with_lens(80, 60, DevelopSettings{}, true, nullptr);
  const DevelopSettings s = all_planes();
  Planes planes = Planes::fresh(5, 6);
  const Prepared first = prepare(image, s, frame, false, planes, nullptr, 1000.0);
  Planes other = std::move(planes).for_other_nr();
  EXPECT_EQ(other.nr_key, 0u);
  EXPECT_EQ(other.pre_nr_key, 6u);
  EXPECT_FALSE(other.log_l);
  EXPECT_FALSE(other.texture.plane);
  const SharedRgb denoised = noisy_image(80, 60, 5);
  const Prepared second = prepare(denoised, s, frame, false, other, nullptr, 1000.0);
  EXPECT_EQ(shared_planes(first, second), (std::vector<bool>{false, true, true, false, true, true}));
  EXPECT_EQ(second.airlight, first.airlight);
}

TEST(Prepare, SlotsOfPlanesNotNeededAreKept) {
  const SharedRgb image = noisy_image(40, 30, 6);
  const geometry::Frame frame = geometry::Frame::with_lens(40, 30, DevelopSettings{}, true, nullptr);
  Planes planes = Planes::fresh(1, 1);
  const Prepared with = prepare(image, all_planes(), frame, false, planes, nullptr, 400.0);
  const Prepared without = prepare(image, DevelopSettings{}, frame, false, planes, nullptr, 400.0);
  EXPECT_FALSE(without.clarity);
  EXPECT_EQ(planes.clarity.plane, with.clarity);
  EXPECT_EQ(planes.chroma.plane, with.chroma);
  const Prepared again = prepare(image, all_planes(), frame, false, planes, nullptr, 400.0);
  EXPECT_EQ(again.clarity, with.clarity);
}

TEST(Prepare, SameBitsForAnyThreadCount) {
  const SharedRgb image = noisy_image(150, 100, 7);
  const geometry::Frame frame = geometry::Frame::with_lens(150, 100, DevelopSettings{}, true, nullptr);
  Prepared one;
  {
    base::PoolThreadLimit limit(1);
    Planes planes = Planes::fresh(1, 1);
    one = prepare(image, all_planes(), frame, true, planes, nullptr, 3000.0);
  }
  Planes planes = Planes::fresh(1, 1);
  const Prepared many = prepare(image, all_planes(), frame, true, planes, nullptr, 3000.0);
  EXPECT_EQ(*many.base, *one.base);
  EXPECT_EQ(*many.clarity, *one.clarity);
  EXPECT_EQ(*many.dehaze, *one.dehaze);
  EXPECT_EQ(many.masks[0].alpha, one.masks[0].alpha);
}

// With OSPRANE_PROFILE set every built plane writes one step line; the
// second of two equal prepares only evaluates the masks again. Runs itself
// in a child process because the switch is read once per process.
TEST(Timed, OneLinePerStepThatRuns) {
  if (std::getenv("OSPRANE_TIMING_CHILD") != nullptr) {
    const SharedRgb image = noisy_image(50, 40, 9);
    const geometry::Frame frame = geometry::Frame::with_lens(50, 40, DevelopSettings{}, true, nullptr);
    Planes planes = Planes::fresh(1, 1);
    prepare(image, all_planes(), frame, false, planes, nullptr, 500.0);
    prepare(image, all_planes(), frame, false, planes, nullptr, 500.0);
    return;
  }
  int status = 0;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out = osprane::testing::run_command(
      "OSPRANE_PROFILE= OSPRANE_TIMING_CHILD=1 '" + self + "' --gtest_filter=Timed.OneLinePerStepThatRuns 2>&1 >/dev/null",
      &status);
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, int> counts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // "    <label>: <digits>.<digit> ms"
    const auto colon = line.find(": ");
    ASSERT_TRUE(line.starts_with("    ") && colon != std::string::npos && line.ends_with(" ms")) << line;
    const std::string number = line.substr(colon + 2, line.size() - colon - 5);
    const auto dot = number.find('.');
    ASSERT_TRUE(dot != std::string::npos && dot > 0 && dot + 2 == number.size()) << line;
    ASSERT_TRUE(std::all_of(number.begin(), number.end(), [](char c) { return c == '.' || std::isdigit(c); }))
        << line;
    ++counts[line.substr(4, colon - 4)];
  }
  const std::map<std::string, int> want = {{"log_l", 1},  {"chroma", 1}, {"base", 1}, {"clarity", 1},
                                           {"texture", 1}, {"dehaze", 1}, {"masks", 2}};
  EXPECT_EQ(counts, want);
}

TEST(FrameAirlight, WholeFrameProxyAfterWhiteBalance) {
  const SharedRgb source = noisy_image(300, 200, 8);
  DevelopSettings s;
  s.crop.geometry.rect = geom::Rect{0.1, 0.2, 0.6, 0.9};
  s.wb.mode = develop::settings::WbMode::Custom;
  s.wb.temp = 4000;
  const geometry::Frame frame = geometry::Frame::with_lens(300, 200, s, true, nullptr);
  const white_balance::WbSource wb;
  const float got = frame_airlight(*source, wb, s, frame, 96, 88);
  Image<Rgb> proxy = frame.sample(*source, 96, 88);
  white_balance::wb_gain(proxy, white_balance::wb_matrix_for(wb, s), 1.0f);
  // 0.02 of the source's long side in proxy pixels.
  const double sigma = std::max(0.02 * 96.0 / (0.5 * 300.0) * 300.0, 1.0);
  const Plane dark = raster::gaussian(raster::map(proxy, dark_of), static_cast<float>(sigma));
  std::vector<float> samples;
  for (std::size_t i = 0; i < dark.pixels.size(); i += 7) samples.push_back(dark.pixels[i]);
  EXPECT_EQ(got, airlight_of(samples));
  // The cached proxy gives the same answer; another white balance another.
  EXPECT_EQ(frame_airlight(*source, wb, s, frame, 96, 88), got);
  DevelopSettings as_shot = s;
  as_shot.wb.mode = develop::settings::WbMode::AsShot;
  EXPECT_NE(frame_airlight(*source, wb, as_shot, frame, 96, 88), got);
}

}  // namespace
}  // namespace osprane::pipeline::prepare
