#include "scenes/scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string_view>

#include "base/hash.h"
#include "base/parallel.h"

namespace osprane::scenes {
namespace {

TEST(DemoLibrary, TableAndDerivedFields) {
  std::vector<Scene> const scenes = demo_library();
  ASSERT_EQ(scenes.size(), 24u);
  for (std::size_t i = 0; i < scenes.size(); ++i) EXPECT_EQ(scenes[i].number, i + 1);

  Scene const& cosmos = scenes[6];
  EXPECT_EQ(cosmos.title, "Cosmos bloom");
  EXPECT_EQ(cosmos.place, "Home garden");
  EXPECT_EQ(cosmos.keywords, (std::vector<std::string_view>{"flower", "macro", "bokeh"}));
  EXPECT_EQ(cosmos.width, 4000u);
  EXPECT_EQ(cosmos.height, 6000u);
  EXPECT_EQ(cosmos.camera, "Synthetic X2");
  EXPECT_EQ(cosmos.lens, "90mm f/2.8 Macro");
  EXPECT_EQ(cosmos.focal_length, 90.0f);
  EXPECT_EQ(cosmos.f_number, 11.0f);
  EXPECT_EQ(cosmos.iso, 64u);
  EXPECT_EQ(cosmos.shutter, "1/125");
  EXPECT_EQ(cosmos.captured, "2026-09-04T08:42:00");
  EXPECT_EQ(cosmos.kind, SceneKind::FlowerMacro);

  struct Case { std::size_t number; std::uint32_t iso; std::string_view shutter; std::string_view captured; };
  for (Case c : {Case{1, 100, "1/250", "2026-03-01T05:00:00"}, Case{4, 3200, "8", "2026-06-16T14:51:00"},
                 Case{5, 100, "1/60", "2026-07-21T17:08:00"}, Case{10, 400, "1/4", "2026-05-19T17:33:00"},
                 Case{24, 100, "1/1000", "2026-05-08T14:31:00"}}) {
    Scene const& s = scenes[c.number - 1];
    EXPECT_EQ(s.iso, c.iso) << c.number;
    EXPECT_EQ(s.shutter, c.shutter) << c.number;
    EXPECT_EQ(s.captured, c.captured) << c.number;
  }
  EXPECT_EQ(scenes[1].camera, "Synthetic S1");
  EXPECT_EQ(scenes[1].lens, "70-200mm f/4");
  EXPECT_EQ(scenes[2].focal_length, 18.0f);
  EXPECT_EQ(scenes[12].width, 4000u);  // "Afternoon sand" stands upright
  EXPECT_EQ(scenes[23].seed, 127u);
}

TEST(RenderFit, Sizes) {
  std::vector<Scene> const scenes = demo_library();
  Scene const& landscape = scenes[0];
  Scene const& portrait = scenes[6];
  struct Case { Scene const* scene; std::size_t max_side; FitSize want; };
  for (Case c : {Case{&landscape, 1024, {1024, 683}}, Case{&portrait, 1024, {683, 1024}},
                 Case{&landscape, 0, {1, 1}}, Case{&portrait, 0, {1, 1}}, Case{&landscape, 1, {1, 1}},
                 Case{&landscape, 9000, {6000, 4000}}, Case{&portrait, 6001, {4000, 6000}},
                 Case{&landscape, 512, {512, 341}}})
    EXPECT_EQ(fit_size(*c.scene, c.max_side), c.want) << c.max_side;
  auto const tiny = landscape.render_fit(0);
  EXPECT_EQ(tiny.width, 1u);
  EXPECT_EQ(tiny.height, 1u);
  EXPECT_TRUE(paint::render_rows(SceneKind::Dunes, 7, 0, 5, true).pixels.empty());
}

TEST(RenderFit, SupersamplingThreshold) {
  EXPECT_EQ(supersampling(600, 500), 2);
  EXPECT_EQ(supersampling(300001, 1), 1);
  EXPECT_EQ(supersampling(1024, 683), 1);
}

// Every scene: parallel and serial painting give the same bits, under any
// thread count, with every channel finite and at least 0.
TEST(RenderFit, SerialParallelAndThreadCountsAgree) {
  for (Scene const& scene : demo_library()) {
    auto const parallel = scene.render_fit(48);
    auto const serial = scene.render_fit_serial(48);
    ASSERT_EQ(parallel, serial) << scene.number;
    {
      base::PoolThreadLimit one(1);
      ASSERT_EQ(scene.render_fit(48), serial) << scene.number;
    }
    double mean = 0.0;
    for (auto const& p : serial.pixels)
      for (float c : p) {
        ASSERT_TRUE(std::isfinite(c)) << scene.number;
        ASSERT_GE(c, 0.0f) << scene.number;
        mean += c;
      }
    // A picture, not an empty frame.
    EXPECT_GT(mean / static_cast<double>(serial.pixels.size() * 3), 0.005) << scene.number;
  }
}

}  // namespace
}  // namespace osprane::scenes

namespace osprane::scenes {
namespace {

// The pixels of every scene at max side 64, by their FNV-1a hash: a change
// to any constant, noise rule or painter shows here. Recorded from this
// implementation; painting is a pure function of kind, seed and size.
TEST(RenderFit, GoldenPictures) {
  constexpr std::array<std::uint64_t, 24> golden{
      0xe75bff37307fa9f7ull, 0x69adda45b4375f34ull, 0xe4127a8bdaf84df9ull, 0xae687e9d8b6aebdbull,
      0xcaa28f1b9ed041cdull, 0x69e11c221fcee9ddull, 0xfcfd3d2836e9962aull, 0x87976c1e8fe23dcfull,
      0xfae024ad237b55ffull, 0x5f6ff3fc60fb3685ull, 0xc6e7b0c8a0e6c3bfull, 0xe73f4274cac3cbafull,
      0xd2abf7f431a647c9ull, 0x21c6ec3d41845babull, 0x6ee8b873ef9da76aull, 0x7ff8063c023e9355ull,
      0xb30228233a7c8fc1ull, 0x76ea94412ba39321ull, 0x1966d320f79aecc6ull, 0xf1330ccee9256491ull,
      0x7829a45a7c78dd47ull, 0xea37935b019e6cebull, 0x5788c6744a70a8c7ull, 0xdcc452dee36543caull,
  };
  std::vector<Scene> const scenes = demo_library();
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    auto const image = scenes[i].render_fit(64);
    std::string_view const bytes(reinterpret_cast<char const*>(image.pixels.data()),
                                 image.pixels.size() * sizeof(raster::Rgb));
    EXPECT_EQ(base::fnv1a64(bytes), golden[i]) << "scene " << i + 1 << std::hex << ": 0x" << base::fnv1a64(bytes);
  }
}

}  // namespace
}  // namespace osprane::scenes
