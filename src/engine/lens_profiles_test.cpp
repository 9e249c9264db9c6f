#include "engine/lens_profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "engine/testing/dng_files.h"
#include "lensdb/lens_db.h"
#include "meta/metadata.h"
#include "raw/decode.h"
#include "raw/info.h"

namespace osprane::engine::lens_profiles {
namespace {

namespace op = raw::opcodes;

// Debian's lens database, unless the environment names another; read once
// per process, so it is set before any test runs.
constexpr const char* kDebianLensfun = "/usr/share/lensfun/version_1";
[[maybe_unused]] const bool kLensDirSet = [] { return ::setenv("OSPRANE_LENSFUN_DIR", kDebianLensfun, 0) == 0; }();

raw::RawInfo info_with(std::size_t w, std::size_t h, std::vector<op::Opcode> list3) {
  raw::RawInfo info;
  info.width = w;
  info.height = h;
  info.active_area = {0, 0, w, h};
  info.crop = {0, 0, w, h};
  info.opcodes.list3 = std::move(list3);
  return info;
}

op::WarpRectilinear2 wr2(double k1) {
  op::WarpRectilinear2 w;
  std::array<double, 19> plane{};
  plane[0] = 1.0;
  plane[2] = k1;
  plane[18] = 2.0;
  w.planes = {plane};
  return w;
}

TEST(EmbeddedLens, StagesWarpAndVignetteFromOpcodes) {
  const op::WarpRectilinear wr{{{1.0, 0.02, 0.0, 0.0, 0.001, 0.002}}, 0.5, 0.5};
  // A WarpRectilinear2 and a WarpRectilinear: two stages, no warp.
  const auto staged = embedded_lens(info_with(100, 50, {wr2(0.1), wr}));
  ASSERT_TRUE(staged);
  EXPECT_FALSE(staged->warp);
  ASSERT_TRUE(staged->stages[0] && staged->stages[1]);
  EXPECT_FALSE(staged->stages[2]);
  const auto& second = *staged->stages[1];
  EXPECT_EQ(second.planes[0][0], 1.0);
  EXPECT_EQ(second.planes[0][2], 0.02);  // kr1 on r squared
  EXPECT_EQ(second.planes[0][1], 0.0);
  EXPECT_EQ(second.planes[0][15], 0.001);
  EXPECT_EQ(second.planes[0][16], 0.002);
  EXPECT_EQ(second.planes[0][18], 1'000'000.0);
  EXPECT_FALSE(second.reciprocal);

  // Two WarpRectilinear: the first becomes the warp; one plane serves all.
  op::WarpRectilinear later = wr;
  later.planes[0][1] = 0.5;
  const auto warp = embedded_lens(info_with(100, 50, {wr, later}));
  ASSERT_TRUE(warp && warp->warp);
  EXPECT_FALSE(warp->has_stages());
  for (const auto& plane : warp->warp->planes) EXPECT_EQ(plane, wr.planes[0]);
  EXPECT_NEAR(warp->warp->center.x, 0.5, 1e-12);
  EXPECT_NEAR(warp->warp->center.y, 0.5, 1e-12);
  EXPECT_NEAR(warp->warp->radius, std::hypot(49.5, 24.5) / 100.0, 1e-12);

  const op::FixVignetteRadial fvr{{0.1, 0.2, 0.3, 0.4, 0.5}, 0.5, 0.5};
  const auto vignette = embedded_lens(info_with(100, 50, {fvr}));
  ASSERT_TRUE(vignette && vignette->vignette);
  EXPECT_EQ(vignette->vignette->k, fvr.k);

  // More than three stages: the first three are kept.
  const auto many = embedded_lens(info_with(100, 50, {wr2(0.1), wr2(0.2), wr2(0.3), wr2(0.4)}));
  ASSERT_TRUE(many && many->stages[2]);
  EXPECT_EQ(many->stages[2]->planes[0][2], 0.3);
}

TEST(EmbeddedLens, NothingForTinyRawsOrOtherOpcodes) {
  const op::WarpRectilinear wr{{{1.0, 0.02, 0, 0, 0, 0}}, 0.5, 0.5};
  EXPECT_FALSE(embedded_lens(info_with(1, 50, {wr})));
  EXPECT_FALSE(embedded_lens(info_with(100, 50, {})));
  EXPECT_FALSE(embedded_lens(info_with(100, 50, {op::WarpRectilinear{{}, 0.5, 0.5}})));
  EXPECT_FALSE(embedded_lens(info_with(100, 50, {op::TrimBounds{}})));
}

TEST(EmbeddedLens, CentresAreFractionsOfTheCrop) {
  raw::RawInfo info = info_with(101, 51, {op::FixVignetteRadial{{0.1, 0, 0, 0, 0}, 0.5, 0.5}});
  info.crop = {10, 5, 80, 40};
  const auto lens = embedded_lens(info);
  ASSERT_TRUE(lens && lens->vignette);
  // Pixel centre (50, 25) + 0.5, less the crop origin, over the crop size.
  EXPECT_NEAR(lens->vignette->center.x, (50.5 - 10) / 80, 1e-12);
  EXPECT_NEAR(lens->vignette->center.y, (25.5 - 5) / 40, 1e-12);
  EXPECT_NEAR(lens->vignette->radius, std::hypot(50.0, 25.0) / 80, 1e-12);
}

TEST(CropFactor, PrefersALargerEquivalentRatio) {
  EXPECT_EQ(crop_factor(50.0, 75.0, 1.0), 1.5);     // e = 1.5 > 1.1
  EXPECT_EQ(crop_factor(50.0, 75.0, 1.5), 1.5);     // the camera's
  EXPECT_EQ(crop_factor(10.0, 1000.0, 1.5), 1.5);   // e = 100 is not usable
  EXPECT_EQ(crop_factor(50.0, 52.0, 1.0), 1.0);     // 1.04 does not exceed 1.1
  EXPECT_EQ(crop_factor(50.0, 75.0, std::nullopt), 1.5);
  EXPECT_EQ(crop_factor(50.0, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(crop_factor(50.0, 2.0, std::nullopt), std::nullopt);  // 0.04 is below 0.1
}

class LensDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::filesystem::path(kDebianLensfun) / "slr-canon.xml")) {
      GTEST_SKIP() << "Debian's lens database (liblensfun-data-v1) is not installed";
    }
    if (database::get() == nullptr) GTEST_SKIP() << "OSPRANE_LENSFUN_DIR names no usable database";
  }

  static file_fixtures::DngSpec canon_spec() {
    file_fixtures::DngSpec spec;
    spec.width = 300;
    spec.height = 200;
    spec.lens = "Canon EF 50mm f/1.8 II";
    spec.focal = 50.0;
    spec.f_number = 2.8;
    return spec;
  }
};

TEST_F(LensDatabase, ProfileCorrectsARawWithoutOpcodes) {
  const auto bytes = file_fixtures::dng_file(canon_spec());
  const auto info = raw::probe_info(bytes);
  ASSERT_TRUE(info) << info.error();
  const auto lens = for_raw(*info, info->metadata);
  ASSERT_TRUE(lens);
  EXPECT_TRUE(lens->warp || lens->has_stages() || lens->vignette);

  meta::Metadata no_focal = info->metadata;
  no_focal.focal_length.reset();
  EXPECT_FALSE(lookup(*database::get(), no_focal, geom::Orientation::Normal, 300, 200));
  meta::Metadata no_lens = info->metadata;
  no_lens.lens_model.reset();
  EXPECT_FALSE(lookup(*database::get(), no_lens, geom::Orientation::Normal, 300, 200));
}

TEST_F(LensDatabase, TheFilesOwnOpcodeWinsOverTheDatabase) {
  auto spec = canon_spec();
  const op::WarpRectilinear wr{{{0.99, 0.03, 0.0, 0.0, 0.0, 0.0}}, 0.5, 0.5};
  spec.list3 = {wr};
  const auto bytes = file_fixtures::dng_file(spec);
  const auto info = raw::probe_info(bytes);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(lookup(*database::get(), info->metadata, info->orientation, 300, 200));  // the database knows it
  const auto lens = for_raw(*info, info->metadata);
  ASSERT_TRUE(lens && lens->warp);
  EXPECT_EQ(lens->warp->planes[0], wr.planes[0]);
  EXPECT_FALSE(lens->vignette);
  EXPECT_EQ(lens, embedded_lens(*info));
}

}  // namespace
}  // namespace osprane::engine::lens_profiles
