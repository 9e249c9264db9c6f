#include "engine/demo.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/rounds.h"
#include "base/parallel.h"
#include "base/thread_name.h"

namespace osprane::engine::demo {
namespace {

// The memory budget is settled once per process, by its first user. This
// binary's tests settle it at 1 GiB whichever test comes first, as the
// budget test expects.
[[maybe_unused]] const bool budget_for_this_binary = ::setenv("OSPRANE_MEMORY_MB", "1024", 0) == 0;

namespace model = catalog::model;
using raster::Image;
using raster::Rgb;

std::string sha256_of(const Image<Rgb>& image) {
  unsigned char digest[32];
  unsigned length = 0;
  EVP_Digest(image.pixels.data(), image.pixels.size() * sizeof(Rgb), digest, &length, EVP_sha256(), nullptr);
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    text += hex;
  }
  return text;
}

// SHA-256 of the float pixels of every scene at max side 512, in table
// order. A change here means a demo picture changed.
constexpr std::array<std::string_view, 24> GOLDEN_512{
    "3c69d0072900acff8ddfb2d8be1b5cb5c55ca6289ca4744e902a769a883dd894",
    "30a7be16d8c34ab18a93107707eb662e1dc87c5c2a7bd3b469ee14e7e839c371",
    "84ac1bc90dd5d40fdd3a730d8b9b311362fe0e283ae48397c96548eb0cec2582",
    "aebe818648485c3dae34a104fa043364d022271b1a09d958dd1e2138f14d6d54",
    "df29b495d8658d3f308348641fbd0ac600b7156118f96a68fdf934a945dd03b8",
    "11752c166c783302e27d919ce8be49f684e8861853180354622d198554c33cb9",
    "4f426b8d1fa0a4fc184e9441549b68714326ec8cf1925821bad08639042d6864",
    "f7638703797c89e8eaefc8eab9a83f98dc951d080382cffda4ed6a3c1b975bce",
    "72609242affcb173d84f51df0f8deff99d6e1dec53d0705ac926853579a36d71",
    "e7e8e47e473ff1c07eacde0da816810103a27a84c135a247d91a64d154dc139e",
    "e0cf8843253ad34a046a735f85e03d5004634dcdedf5bfeedeafc306a2e0b62d",
    "5531e823cad1e7826e0bc43476bf3aaea5d2c20d726d7b53993d50ddac712597",
    "65f711da8b98b30f02c37b56df8647ebae223fbcbba242350958443ba995dd6b",
    "f95f813af63bd6e043e3fa26ce07fdb697f2eef48c9e5860cc531ff51880a755",
    "5a7ac1240156290036df79c3e3ea82a196f551ef061955c332430db2e6446918",
    "913f8f31327d483ba575a79a7fcd57a97373d2fb7e6d05c2fcf68ada9847f61e",
    "20157f244143bd6ccd09a0fe4fb22573913cf4d4daf11a59e162b6ba4bb5f4c4",
    "d45e8a397807feb35a391900240c90b9a4a5ca2da0ed8f1dd9c3e5e480bfb0fe",
    "1c3ac28d55e3f751f447ba118f19bc065002e1650f3db7a6cf65725bd3337035",
    "29490dae65fdc56993aa9bed7bee1159ee1d8034c44f7bad71672e8fd5969e81",
    "25468da490a3df3ab172b4355f2fc4658faff620f77ca903a118ec1abb7e5436",
    "f12f00e79e30057278a44492d88feae0592c9b126293299e9b6bdb726a263526",
    "0db51b8ee783604fc2aae11e61b6ad7cb27b7ad91cbb2d7d3bd395fb7bbac826",
    "8c913a36fbaecfbd4a8d85e2398caef045e32baada11fc659c7156e682b113a0",
};

// ---- the library ----

struct DemoLibrary : ::testing::Test {
  catalog::Catalog catalog;
  Loaded loaded = load(catalog);
  std::vector<scenes::Scene> scenes = scenes::demo_library();

  model::PhotoPtr photo_of_scene(std::uint32_t n) { return catalog.photo(loaded.photos.at(n - 1)); }
  const model::Album& album_named(std::string_view name) {
    for (const auto& [id, album] : catalog.albums())
      if (album.name == name) return album;
    ADD_FAILURE() << "no album " << name;
    static const model::Album none;
    return none;
  }
  std::vector<std::uint32_t> scenes_of(const model::Album& album) {
    std::vector<std::uint32_t> numbers;
    for (auto id : album.photos) numbers.push_back(std::get<model::DemoSource>(catalog.photo(id)->source).scene);
    return numbers;
  }
};

TEST_F(DemoLibrary, PhotosNamedCountedAndDescribedFromTheSceneTable) {
  ASSERT_EQ(loaded.photos.size(), 24u);
  ASSERT_EQ(catalog.photos().size(), 24u);
  EXPECT_EQ(photo_of_scene(1)->file_name, "QV01207.JPG");
  EXPECT_EQ(photo_of_scene(24)->file_name, "QV01368.JPG");
  for (const auto& scene : scenes) {
    auto photo = photo_of_scene(scene.number);
    SCOPED_TRACE(scene.title);
    EXPECT_EQ(photo->file_name, file_name_for(scene.number));
    EXPECT_EQ(photo->source, model::Source::demo(scene.number));
    EXPECT_EQ(photo->format, "JPEG");
    EXPECT_EQ(photo->width, scene.width);
    EXPECT_EQ(photo->height, scene.height);
    EXPECT_EQ(photo->file_size, std::uint64_t{scene.width} * scene.height / 3);
    EXPECT_EQ(photo->captured, scene.captured);
    EXPECT_EQ(photo->imported, "2026-09-28T09:30:00");
    EXPECT_EQ(photo->meta.title, scene.title);
    EXPECT_EQ(photo->meta.camera, scene.camera);
    EXPECT_EQ(photo->meta.lens, scene.lens);
    EXPECT_EQ(photo->meta.shutter, scene.shutter);
    EXPECT_EQ(photo->meta.location, scene.place);
    EXPECT_EQ(photo->meta.creator, "Pellora Demo");
    EXPECT_EQ(photo->meta.focal_mm, scene.focal_length);
    EXPECT_EQ(photo->meta.aperture, scene.f_number);
    EXPECT_EQ(photo->meta.iso, scene.iso);
    EXPECT_EQ(photo->meta.keywords, std::vector<std::string>(scene.keywords.begin(), scene.keywords.end()));
    EXPECT_TRUE(photo->meta.caption.empty());
    EXPECT_TRUE(photo->meta.regions.empty());
    EXPECT_EQ(photo->meta.focus.has_value(), scene.title == "Cosmos bloom");
  }
  const auto& focus = *photo_of_scene(7)->meta.focus;
  EXPECT_EQ(focus.mode, "AF-S");
  EXPECT_EQ(focus.area, "Flexible Spot");
  EXPECT_FALSE(focus.tracking);
  EXPECT_EQ(focus.rect, (geom::Rect{0.42, 0.433, 0.5, 0.487}));
}

TEST_F(DemoLibrary, RatingsFlagsAndEdits) {
  struct Case {
    std::uint32_t scene;
    std::uint8_t rating;
    model::Flag flag;
  };
  for (const Case c : {Case{1, 3, model::Flag::Pick}, Case{4, 2, model::Flag::Reject}, Case{8, 0, model::Flag::None},
                       Case{7, 3, model::Flag::Pick}, Case{3, 5, model::Flag::None}, Case{10, 4, model::Flag::Reject}}) {
    EXPECT_EQ(photo_of_scene(c.scene)->rating, c.rating) << c.scene;
    EXPECT_EQ(photo_of_scene(c.scene)->flag, c.flag) << c.scene;
  }
  const auto defaults = develop::settings::DevelopSettings::defaults();
  for (std::uint32_t n = 1; n <= 24; ++n)
    EXPECT_EQ(*photo_of_scene(n)->develop == defaults, n != 3 && n != 4 && n != 9) << n;
  const auto& three = *photo_of_scene(3)->develop;
  EXPECT_EQ(three.light.highlights, -60.0);
  EXPECT_EQ(three.light.shadows, 35.0);
  EXPECT_EQ(three.color.vibrance, 25.0);
  EXPECT_EQ(three.vignette.amount, -20.0);
  const auto& four = *photo_of_scene(4)->develop;
  EXPECT_EQ(four.light.exposure, 0.35);
  EXPECT_EQ(four.effects.clarity, 20.0);
  EXPECT_EQ(four.effects.dehaze, 15.0);
  const auto& nine = *photo_of_scene(9)->develop;
  EXPECT_EQ(nine.treatment, develop::settings::Treatment::Bw);
  EXPECT_EQ(nine.light.contrast, 35.0);
}

TEST_F(DemoLibrary, SevenAlbumsUnderOneFolder) {
  ASSERT_EQ(loaded.albums.size(), 7u);
  ASSERT_EQ(catalog.albums().size(), 7u);
  const auto& travel = album_named("Travel 2026");
  EXPECT_TRUE(travel.folder);
  EXPECT_TRUE(travel.photos.empty());
  EXPECT_FALSE(travel.cover);
  EXPECT_EQ(travel.id, loaded.albums.front());

  auto tagged = [&](std::string_view tag) {
    std::vector<std::uint32_t> numbers;
    for (const auto& s : scenes)
      if (std::ranges::find(s.keywords, tag) != s.keywords.end()) numbers.push_back(s.number);
    return numbers;
  };
  auto coast = tagged("ocean");
  for (auto n : tagged("beach")) coast.push_back(n);
  struct Case {
    std::string_view name;
    bool in_travel;
    std::vector<std::uint32_t> scenes;
  };
  const Case cases[] = {
      {"Mountains", true, tagged("mountains")},
      {"Coastlines", true, coast},
      {"Deserts", true, tagged("desert")},
      {"Night Sky", false, tagged("night")},
      {"Garden", false, tagged("flower")},
      {"Portfolio", false, {1, 4, 7, 10, 13, 16, 19, 22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& album = album_named(c.name);
    EXPECT_FALSE(album.folder);
    EXPECT_EQ(album.parent, c.in_travel ? std::optional(travel.id) : std::nullopt);
    EXPECT_EQ(scenes_of(album), c.scenes);
    ASSERT_FALSE(album.photos.empty());
    EXPECT_EQ(album.cover, album.photos.front());
    EXPECT_FALSE(album.smart);
    EXPECT_FALSE(album.quick);
    EXPECT_EQ(album.order, 0u);
  }
  // A beach scene (9) comes before an ocean scene (12) in the table, yet
  // the ocean scenes lead.
  const auto coastlines = scenes_of(album_named("Coastlines"));
  EXPECT_EQ(coastlines.front(), 3u);
  EXPECT_EQ(coastlines.back(), 18u);
}

TEST(DemoLoad, RefusedRecordsAreSkipped) {
  catalog::Catalog catalog;
  // A photo already holding the first id makes the first add-photo fail.
  ASSERT_TRUE(catalog.apply(catalog::ops::AddPhoto{
      model::PhotoPtr::make(model::Photo::make(1, model::Source::file("/x.jpg"), "x.jpg", "JPEG", 1, 1, "t"))}));
  const auto loaded = load(catalog);
  EXPECT_EQ(loaded.photos.size() + loaded.albums.size(), loaded.inverses.size());
  EXPECT_EQ(loaded.albums.size(), 7u);
  EXPECT_GE(loaded.photos.size(), 23u);
}

// ---- the pictures ----

TEST(DemoPictures, GoldenAtMaxSide512OnOneAndAllThreadsAndSerial) {
  const auto scenes = scenes::demo_library();
  ASSERT_EQ(scenes.size(), GOLDEN_512.size());
  for (const auto& scene : scenes) EXPECT_EQ(sha256_of(scene.render_fit(512)), GOLDEN_512[scene.number - 1]) << scene.number;
  {
    // On one thread: every scene in the long run, one scene of each painter
    // in the quick one.
    base::PoolThreadLimit one(1);
    std::set<scenes::SceneKind> painted;
    for (const auto& scene : scenes) {
      if (!::osprane::testing::long_tests() && !painted.insert(scene.kind).second) continue;
      EXPECT_EQ(sha256_of(scene.render_fit(512)), GOLDEN_512[scene.number - 1]) << scene.number;
    }
  }
  // The demo library's own path: the render pool, and a request from a
  // pool worker painting serially.
  for (std::uint32_t n : {1u, 9u, 14u}) {
    const auto& scene = scenes[n - 1];
    auto pooled = generate(scene, 512);
    ASSERT_TRUE(pooled);
    EXPECT_EQ(sha256_of(*pooled), GOLDEN_512[n - 1]) << n;
    std::optional<Image<Rgb>> nested;
    base::parallel_ranges(2, [&](std::size_t begin, std::size_t) {
      if (begin == 0) nested = generate(scene, 512).value();
    });
    ASSERT_TRUE(nested);
    EXPECT_EQ(sha256_of(*nested), GOLDEN_512[n - 1]) << n;
  }
}

TEST(DemoPictures, ParallelEqualsSerialAtOtherSizes) {
  // Every scene small (two samples a pixel each way), and one scene of each
  // painter large enough for one sample a pixel.
  std::set<scenes::SceneKind> large_done;
  for (const auto& scene : scenes::demo_library()) {
    std::vector<std::size_t> sides{97};
    if (large_done.insert(scene.kind).second) sides.push_back(700);
    for (std::size_t side : sides) {
      const auto parallel = scene.render_fit(side);
      const auto serial = scene.render_fit_serial(side);
      ASSERT_EQ(parallel.width, serial.width);
      EXPECT_TRUE(parallel.pixels == serial.pixels) << scene.number << " at " << side;
    }
  }
}

TEST(DemoPool, WorkersAreNamedForTheKernelToo) {
  std::mutex mutex;
  std::set<std::string> names;
  ASSERT_TRUE(run_in_render_pool([&] {
    base::parallel_ranges(256, [&](std::size_t, std::size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (auto name = base::thread_name()) {
        std::lock_guard lock(mutex);
        names.emplace(*name);
      }
    });
  }));
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) EXPECT_TRUE(name.starts_with("qv-demo-scene-")) << name;

  // The kernel holds at most 15 bytes: "qv-demo-scene-1" for worker 10 on.
  std::set<std::string> kernel_names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("qv-demo-scene")) kernel_names.insert(name);
  }
  EXPECT_FALSE(kernel_names.empty());
  for (const auto& name : kernel_names) EXPECT_LE(name.size(), 15u) << name;
}

// ---- the picture cache ----

Image<Rgb> picture(std::size_t width, std::size_t height) {
  Image<Rgb> image;
  image.width = width;
  image.height = height;
  image.pixels = raster::PixelList<Rgb>(width * height);
  return image;
}

SceneKey key(std::size_t bound, std::uint32_t seed = 1) { return {bound, seed, 6000, 4000, scenes::SceneKind::Dunes}; }

TEST(SceneCache, ConcurrentRequestsPaintOnce) {
  SceneCache cache;
  std::atomic<int> paintings = 0;
  auto slow = [&]() -> std::expected<Image<Rgb>, std::string> {
    ++paintings;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return picture(4, 4);
  };
  std::array<std::expected<SceneImage, std::string>, 4> results;
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = cache.pixels(key(512), slow, 1 << 20); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(paintings, 1);
  for (auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get(), results[0]->get());
  }
  // Another size bound is another picture.
  ASSERT_TRUE(cache.pixels(key(256), slow, 1 << 20));
  EXPECT_EQ(paintings, 2);
  EXPECT_EQ(cache.usage(), (std::pair<std::size_t, std::uint64_t>{2, 2 * 16 * 12}));
}

TEST(SceneCache, FailureReachesEveryWaiterAndTheNextRequestPaintsAgain) {
  SceneCache cache;
  std::atomic<int> paintings = 0;
  auto failing = [&]() -> std::expected<Image<Rgb>, std::string> {
    ++paintings;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    throw std::runtime_error("brush broke");
  };
  std::array<std::expected<SceneImage, std::string>, 3> results;
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = cache.pixels(key(512), failing, 1 << 20); });
  for (auto& t : threads) t.join();
  for (auto& result : results) EXPECT_EQ(result, std::unexpected(std::string(GENERATION_FAILED)));
  const int after_first = paintings;
  EXPECT_GE(after_first, 1);
  auto fine = cache.pixels(key(512), [] { return std::expected<Image<Rgb>, std::string>(picture(2, 2)); }, 1 << 20);
  ASSERT_TRUE(fine);
  EXPECT_EQ((*fine)->width, 2u);
}

TEST(SceneCache, TrimsLeastRecentlyUsedReadyPicturesToTheLimit) {
  SceneCache cache;
  auto paint10 = [] { return std::expected<Image<Rgb>, std::string>(picture(10, 10)); };  // 1200 bytes
  const std::uint64_t limit = 2500;
  auto first = cache.pixels(key(1), paint10, limit);
  cache.pixels(key(2), paint10, limit);
  cache.pixels(key(1), paint10, limit);  // 1 is now the more recent
  cache.pixels(key(3), paint10, limit);  // over: 2 leaves
  EXPECT_EQ(cache.usage(), (std::pair<std::size_t, std::uint64_t>{2, 2400}));
  int paintings = 0;
  auto counting = [&] {
    ++paintings;
    return std::expected<Image<Rgb>, std::string>(picture(10, 10));
  };
  auto again = cache.pixels(key(1), counting, limit);
  EXPECT_EQ(paintings, 0);
  EXPECT_EQ(again->get(), first->get());
  cache.pixels(key(2), counting, limit);
  EXPECT_EQ(paintings, 1);
  // A picture removed from the cache stays alive for its holder.
  EXPECT_EQ((*first)->pixel_count(), 100u);
}

TEST(ScenePixels, ThroughTheProcessCache) {
  const auto scenes = scenes::demo_library();
  auto a = scene_pixels(scenes[6], 64);
  auto b = scene_pixels(scenes[6], 64);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ((*a)->width, 43u);
  EXPECT_EQ((*a)->height, 64u);
}

}  // namespace
}  // namespace osprane::engine::demo
