#include "engine/media.h"

#include <cstddef>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "pipeline/proof.h"

namespace osprane::engine::media {
namespace {

namespace model = catalog::model;
using raster::Image;
using raster::Rgb;

SharedImage image_of(std::size_t width, std::size_t height, float value = 0.5f) {
  Image<Rgb> image;
  image.width = width;
  image.height = height;
  image.pixels = raster::PixelList<Rgb>(width * height);
  for (auto& p : image.pixels) p = {value, value, value};
  return std::make_shared<const Image<Rgb>>(std::move(image));
}

DecodedSource source_of(std::size_t width, std::size_t height, float value = 0.5f) {
  DecodedSource s;
  s.image = image_of(width, height, value);
  return s;
}

model::Photo file_photo(PhotoId id, std::string path = "/nowhere/a.jpg") {
  return model::Photo::make(id, model::Source::file(std::move(path)), "a.jpg", "JPEG", 4000, 3000, "2026-01-01");
}

// ---- job keys ----

RenderJob job_with_caches() {
  RenderJob job;
  job.key = 0x1234;
  job.view_cache = preview::PreviewCache::memory(1 << 20);
  job.view_key = preview::Hash128{1, 2};
  return job;
}

TEST(JobKeys, ProofVariantFoldsInAndOut) {
  pipeline::Proof proof;
  proof.profile = 77;
  proof.dest_warning = true;
  auto proofed = job_with_caches().with_proof(proof);
  EXPECT_EQ(proofed.key, 0x1234 ^ proof_mix(proof));
  EXPECT_FALSE(proofed.view_cache);  // a proofed view is never stored
  EXPECT_EQ(proofed.view_key, preview::Hash128{});
  auto same = std::move(proofed).with_proof(proof);
  EXPECT_EQ(same.key, 0x1234 ^ proof_mix(proof));
  auto removed = std::move(same).with_proof(std::nullopt);
  EXPECT_EQ(removed.key, 0x1234u);
  auto untouched = job_with_caches().with_proof(std::nullopt);
  EXPECT_EQ(untouched.key, 0x1234u);
  EXPECT_TRUE(untouched.view_cache);
  // The mix formula on a known value.
  EXPECT_EQ(proof_mix(proof), (std::rotl(std::uint64_t{77}, 16) ^ (std::uint64_t{0} * 512 + 0 * 256 + 1 + 1)) *
                                  0xc2b2ae3d27d4eb4full);
}

TEST(JobKeys, OverlayVariant) {
  pipeline::Overlay spots;
  spots.value = pipeline::Overlay::Spots{};
  auto none = job_with_caches().with_overlay(pipeline::Overlay{});
  EXPECT_EQ(none.key, 0x1234u);
  EXPECT_TRUE(none.view_cache);
  auto once = job_with_caches().with_overlay(spots);
  auto twice = job_with_caches().with_overlay(spots).with_overlay(spots);
  EXPECT_EQ(once.key, twice.key);
  EXPECT_EQ(once.key, 0x1234 ^ overlay_mix(pipeline::Overlay{}) ^ overlay_mix(spots));
  EXPECT_FALSE(once.view_cache);
  auto back = std::move(once).with_overlay(pipeline::Overlay{});
  EXPECT_EQ(back.key, 0x1234u);
}

TEST(JobKeys, HiddenGradingNeverCached) {
  auto settings = develop::settings::DevelopSettings::defaults();
  settings.grading.midtones = {40.0, 30.0, 10.0};
  auto job = job_with_caches();
  job.settings = develop::settings::share(settings);
  job.thumb_cache = preview::PreviewCache::memory(1 << 20);
  auto unchanged = RenderJob(job).with_hidden_grading({});
  EXPECT_EQ(unchanged.key, job.key);
  EXPECT_EQ(unchanged.settings, job.settings);
  EXPECT_TRUE(unchanged.thumb_cache);

  auto hidden = RenderJob(job).with_hidden_grading({false, true, false});
  auto expected = settings;
  expected.grading.midtones = {};
  EXPECT_EQ(*hidden.settings, expected);
  EXPECT_EQ(hidden.key, job.key ^ expected.hash64() ^ (2 * 0xd6e8feb86659fd93ull) ^ settings.hash64());
  EXPECT_FALSE(hidden.thumb_cache);
  EXPECT_FALSE(hidden.view_cache);
  EXPECT_EQ(job.settings->grading.midtones.sat, 30.0);  // the shared original is untouched
}

// ---- settings hashes ----

TEST(SettingsHashes, MemoByIdentityNeverByAddress) {
  SettingsHashes hashes;
  auto a = develop::settings::default_shared();
  EXPECT_EQ(hashes.get(1, a), a->hash64());
  // Many new objects with other content: whatever addresses they get, each
  // is hashed afresh.
  for (int i = 0; i < 50; ++i) {
    auto settings = develop::settings::DevelopSettings::defaults();
    settings.light.exposure = 0.01 * i;
    auto shared = develop::settings::share(settings);
    EXPECT_EQ(hashes.get(1, shared), settings.hash64()) << i;
  }
  // A dead object's entry is never served, even to an object at the same
  // address (the weak reference keeps that address taken meanwhile).
  std::uint64_t stale = 0;
  {
    auto settings = develop::settings::DevelopSettings::defaults();
    settings.light.contrast = 12.0;
    stale = hashes.get(2, develop::settings::share(settings));
  }
  auto fresh = develop::settings::default_shared();
  EXPECT_NE(stale, fresh->hash64());
  EXPECT_EQ(hashes.get(2, fresh), fresh->hash64());
}

// Hands out one fixed block whenever it is free, so that a new settings
// object lands exactly where a dead one lived, as a real allocator often
// does.
struct ReusedBlock {
  alignas(std::max_align_t) static inline unsigned char storage[4096];
  static inline bool taken = false;
};
template <class T>
struct ReusingAllocator {
  using value_type = T;
  ReusingAllocator() = default;
  template <class U>
  ReusingAllocator(const ReusingAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) {
    if (!ReusedBlock::taken && n * sizeof(T) <= sizeof(ReusedBlock::storage)) {
      ReusedBlock::taken = true;
      return reinterpret_cast<T*>(ReusedBlock::storage);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) {
    if (reinterpret_cast<unsigned char*>(p) == ReusedBlock::storage) {
      ReusedBlock::taken = false;
      return;
    }
    ::operator delete(p);
  }
  friend bool operator==(const ReusingAllocator&, const ReusingAllocator&) = default;
};

TEST(SettingsHashes, ANewObjectAtADeadOnesAddressIsHashedAfresh) {
  SettingsHashes hashes;
  auto make = [](double exposure) -> SharedSettings {
    auto settings = develop::settings::DevelopSettings::defaults();
    settings.light.exposure = exposure;
    return std::allocate_shared<const develop::settings::DevelopSettings>(
        ReusingAllocator<develop::settings::DevelopSettings>(), settings);
  };
  const void* first_address = nullptr;
  {
    auto first = make(1.0);
    first_address = first.get();
    EXPECT_EQ(hashes.get(1, first), first->hash64());
  }
  auto second = make(2.0);
  // Whether or not the block came back, the memo must answer the new content.
  EXPECT_EQ(hashes.get(1, second), second->hash64());
  SUCCEED() << "second object " << (second.get() == first_address ? "reused" : "did not reuse") << " the address";
}

TEST(SettingsHashes, FirstInFirstOutBeyond1024Photos) {
  SettingsHashes hashes;
  std::vector<SharedSettings> held;
  for (PhotoId id = 1; id <= 1024; ++id) {
    held.push_back(develop::settings::default_shared());
    hashes.get(id, held.back());
  }
  hashes.get(1, held[0]);  // a hit does not move photo 1 back
  held.push_back(develop::settings::default_shared());
  hashes.get(1025, held.back());
  EXPECT_EQ(hashes.size(), 1024u);
  // Photo 1 left: asking again hashes and inserts it, evicting photo 2.
  hashes.get(1, held[0]);
  EXPECT_EQ(hashes.size(), 1024u);
}

// ---- decoded sources and loading ----

TEST(DecodedSources, ScaledFitsAndKeepsTwinOnlyUnscaled) {
  auto big = source_of(4000, 10);
  auto scaled = load_source(ScaledRef{big, 512});
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->image->width, 512u);
  EXPECT_EQ(scaled->image->height, 1u);
  EXPECT_FALSE(scaled->twin);

  auto small = source_of(300, 200);
  small.twin = std::make_shared<Twin>(image_of(300, 200, 1.0f));
  auto kept = load_source(ScaledRef{small, 512});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->image, small.image);
  EXPECT_EQ(kept->twin, small.twin);
}

TEST(DecodedSources, ImageForBlendsByThousandths) {
  auto source = source_of(2, 2, 0.0f);
  source.twin = std::make_shared<Twin>(image_of(2, 2, 1.0f));
  EXPECT_EQ(source.image_for(0.0f), source.image);
  EXPECT_EQ(source.image_for(1.0f), source.twin->denoised);
  auto low = source.image_for(0.0004f);
  EXPECT_EQ(source.twin->blend_key, 1u);
  EXPECT_FLOAT_EQ(low->pixels[0][0], 0.001f);
  auto high = source.image_for(0.9996f);
  EXPECT_EQ(source.twin->blend_key, 999u);
  EXPECT_EQ(source.image_for(0.9996f), high);  // memo
  // A twin of another size is not used.
  auto odd = source_of(2, 2);
  odd.twin = std::make_shared<Twin>(image_of(3, 2));
  EXPECT_EQ(odd.image_for(0.5f), odd.image);
}

TEST(DecodedSources, InfoOr) {
  pipeline::SourceInfo fallback;
  fallback.full_long_side = 6000;
  fallback.as_shot = {5000.0, 3.0};
  auto demo = source_of(4, 4);
  EXPECT_EQ(demo.info_or(fallback).as_shot.temperature, 5000.0);
  auto loaded = source_of(4, 4);
  loaded.info.emplace();
  loaded.info->as_shot = {4100.0, 0.0};
  const auto info = loaded.info_or(fallback);
  EXPECT_EQ(info.as_shot.temperature, 4100.0);
  EXPECT_EQ(info.full_long_side, 6000u);
}

TEST(DecodedSources, FileLoadsWithAndWithoutTheDenoisedPicture) {
  auto loader = std::make_shared<const files::Loader>([](const std::string&, std::uint64_t) -> files::LoadResult {
    return std::pair{*image_of(8, 6), pipeline::SourceInfo{}};
  });
  int pair_calls = 0;
  bool bring_twin = true;
  auto pair = std::make_shared<const files::PairLoader>(
      [&](const std::string&, std::uint64_t, const files::TwinSpec& spec) -> files::PairResult {
        ++pair_calls;
        EXPECT_EQ(spec.key, "model-7");
        files::Loaded l{*image_of(8, 6), std::nullopt, {}};
        if (bring_twin) l.twin = *image_of(8, 6, 1.0f);
        return l;
      });
  auto ready_with = [](std::expected<bool, std::string> answer) {
    return std::make_shared<const std::function<std::expected<bool, std::string>()>>([answer] { return answer; });
  };
  struct Case {
    std::string name;
    std::shared_ptr<const std::function<std::expected<bool, std::string>()>> ready;
    bool twin_brought;
    std::optional<std::string> error;
    bool twin;
  };
  const std::vector<Case> cases = {
      {"no check", nullptr, true, std::nullopt, true},
      {"ready", ready_with(true), true, std::nullopt, true},
      {"not ready: plain load", ready_with(false), true, std::nullopt, false},
      {"check fails", ready_with(std::unexpected(std::string("disk gone"))), true, "disk gone", false},
      {"ready but unreadable", ready_with(true), false, std::string(DENOISE_UNREADABLE), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bring_twin = c.twin_brought;
    FileRef ref{"/x.nef", std::pair{DenoiseSpec{"/d.tif", "model-7", c.ready}, pair}, 512, loader, std::nullopt};
    auto loaded = load_source(ref);
    if (c.error) {
      EXPECT_EQ(loaded, std::unexpected(*c.error));
    } else {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->twin != nullptr, c.twin);
      EXPECT_TRUE(loaded->info);
    }
  }
  EXPECT_EQ(load_source(FileRef{"/x.nef", std::nullopt, 512, nullptr, std::nullopt}),
            std::unexpected(std::string("no decoder available for /x.nef")));
}

TEST(SourceInfo, FromTheCatalogRecord) {
  auto demo = model::Photo::make(1, model::Source::demo(3), "QV01228.JPG", "JPEG", 6000, 4000, "t");
  auto info = source_info(demo);
  EXPECT_TRUE(info.is_raw);
  EXPECT_FALSE(info.full_long_side);
  EXPECT_EQ(info.as_shot.temperature, 6500.0);

  auto relative = model::Photo::make(2, model::Source::file("/a.nef"), "a.nef", "NEF", 6000, 4000, "t");
  relative.kind = model::MediaKind::Raw;
  relative.as_shot_wb = std::pair{4800.0, 7.0};
  info = source_info(relative);
  EXPECT_TRUE(info.relative_wb);  // white balance edited as offsets keeps the neutral look
  EXPECT_EQ(info.as_shot.temperature, 6500.0);

  auto raw = model::Photo::make(2, model::Source::file("/a.dng"), "a.dng", "DNG", 6000, 4000, "t");
  raw.kind = model::MediaKind::Raw;
  EXPECT_EQ(source_info(raw).as_shot.temperature, 5500.0);
  raw.as_shot_wb = std::pair{4800.0, 7.0};
  info = source_info(raw);
  EXPECT_TRUE(info.is_raw);
  EXPECT_EQ(info.full_long_side, 6000u);
  EXPECT_EQ(info.as_shot.temperature, 4800.0);
  EXPECT_EQ(info.as_shot.tint, 7.0);
  raw.preview_only = "0.8.0";
  EXPECT_FALSE(source_info(raw).is_raw);

  for (auto [n, bucket] : {std::pair{0, 128}, {129, 256}, {384, 384}, {385, 512}, {10000, 512}})
    EXPECT_EQ(thumb_bucket(n), static_cast<std::size_t>(bucket)) << n;
}

// ---- the media cache ----

TEST(MediaCacheLevels, CapacitiesAndTicks) {
  MediaCache cache(1ull << 40);
  for (PhotoId id = 1; id <= 5; ++id) cache.insert_source(id, LEVEL_PREVIEW, source_of(4, 4));
  EXPECT_EQ(cache.usage().preview_count, 4u);
  EXPECT_FALSE(cache.has_source(1, LEVEL_PREVIEW));
  EXPECT_TRUE(cache.has_source(5, LEVEL_PREVIEW));
  cache.get_source(2, LEVEL_PREVIEW);  // refreshed: 3 is now the oldest
  cache.insert_source(6, LEVEL_PREVIEW, source_of(4, 4));
  EXPECT_TRUE(cache.has_source(2, LEVEL_PREVIEW));
  EXPECT_FALSE(cache.has_source(3, LEVEL_PREVIEW));

  cache.insert_source(1, LEVEL_FULL, source_of(4, 4));
  cache.insert_source(2, LEVEL_FULL, source_of(4, 4));
  EXPECT_EQ(cache.usage().full_count, 1u);
  EXPECT_TRUE(cache.has_source(2, LEVEL_FULL));
  cache.set_full_capacity(0);
  cache.insert_source(3, LEVEL_FULL, source_of(4, 4));
  EXPECT_EQ(cache.usage().full_count, 1u);

  cache.forget(2);
  EXPECT_FALSE(cache.has_source(2, LEVEL_PREVIEW));
  cache.clear_sources();
  EXPECT_EQ(cache.usage(), MediaUsage{});
}

TEST(MediaCacheLevels, BudgetSparesTheOnScreenPhotoAndTheNewestPreview) {
  const std::uint64_t one = source_of(100, 100).bytes();
  MediaCache cache(one / 2);
  cache.set_full_capacity(2);
  cache.set_on_screen(7);
  cache.insert_source(7, LEVEL_FULL, source_of(100, 100));
  EXPECT_TRUE(cache.has_source(7, LEVEL_FULL));
  cache.insert_source(1, LEVEL_PREVIEW, source_of(100, 100));
  cache.insert_source(2, LEVEL_PREVIEW, source_of(100, 100));
  EXPECT_TRUE(cache.has_source(7, LEVEL_FULL));
  EXPECT_FALSE(cache.has_source(1, LEVEL_PREVIEW));
  EXPECT_TRUE(cache.has_source(2, LEVEL_PREVIEW));
  cache.insert_source(3, LEVEL_THUMB, source_of(100, 100));
  EXPECT_FALSE(cache.has_source(3, LEVEL_THUMB));  // older than nothing else: it goes first
  cache.set_on_screen(std::nullopt);
  EXPECT_FALSE(cache.has_source(7, LEVEL_FULL));
}

TEST(MediaCacheRefs, WhereAJobsSourceComesFrom) {
  MediaCache cache(1ull << 40);
  auto photo = file_photo(5);
  cache.insert_source(5, LEVEL_PREVIEW, source_of(2560, 1920));
  auto thumb = cache.source_ref_with(photo, LEVEL_THUMB, true);
  ASSERT_TRUE(std::holds_alternative<ScaledRef>(thumb));
  EXPECT_EQ(std::get<ScaledRef>(thumb).max_edge, 512u);
  EXPECT_TRUE(std::holds_alternative<CachedRef>(cache.source_ref_with(photo, LEVEL_PREVIEW, true)));
  auto exported = cache.source_ref_with(photo, LEVEL_FULL, false);
  ASSERT_TRUE(std::holds_alternative<FileRef>(exported));
  EXPECT_EQ(std::get<FileRef>(exported).max_edge, NO_LIMIT);

  // With a denoised picture the cached preview is not scaled down.
  cache.denoise().set(5, DenoiseSpec{"/d.tif", "k", nullptr});
  cache.set_pair_loader([](const std::string&, std::uint64_t, const files::TwinSpec&) -> files::PairResult {
    return std::unexpected(std::string("unused"));
  });
  auto denoised = cache.source_ref_with(photo, LEVEL_THUMB, true);
  ASSERT_TRUE(std::holds_alternative<FileRef>(denoised));
  EXPECT_TRUE(std::get<FileRef>(denoised).denoise);

  auto demo = model::Photo::make(9, model::Source::demo(2), "QV01214.JPG", "JPEG", 6000, 4000, "t");
  auto full = cache.source_ref_with(demo, LEVEL_FULL, true);
  ASSERT_TRUE(std::holds_alternative<DemoRef>(full));
  EXPECT_EQ(std::get<DemoRef>(full).max_edge, 6000u);
  EXPECT_EQ(std::get<DemoRef>(full).scene.number, 2u);

  auto missing = model::Photo::make(10, model::Source::demo(99), "x", "JPEG", 6000, 4000, "t");
  EXPECT_EQ(load_source(cache.source_ref_with(missing, LEVEL_THUMB, true)),
            std::unexpected(std::string("no decoder available for demo:99")));
}

TEST(MediaCacheRefs, DenoiseSaltAndSourceFacts) {
  MediaCache cache(1ull << 40);
  auto settings = develop::settings::DevelopSettings::defaults();
  cache.denoise().set(3, DenoiseSpec{"/d.tif", "key-a", nullptr});
  EXPECT_EQ(cache.denoise_salt(3, settings), 0u);  // denoise off
  EXPECT_EQ(cache.denoise_salt(4, settings), 0u);

  pipeline::SourceInfo fallback;
  fallback.full_long_side = 4000;
  EXPECT_EQ(cache.source_facts(3, fallback).full_long_side, 4000u);
  auto with_info = source_of(4, 4);
  with_info.info.emplace();
  with_info.info->as_shot = {3900.0, 1.0};
  cache.insert_source(3, LEVEL_THUMB, source_of(4, 4));
  cache.insert_source(3, LEVEL_FULL, with_info);
  const auto facts = cache.source_facts(3, fallback);
  EXPECT_EQ(facts.as_shot.temperature, 3900.0);
  EXPECT_EQ(facts.full_long_side, 4000u);
}

// ---- running jobs ----

RenderJob demo_job(std::uint32_t scene, std::size_t edge) {
  RenderJob job;
  job.source = DemoRef{scenes::demo_library().at(scene - 1), edge};
  job.options.width = edge;
  job.options.height = edge;
  job.photo = scene;
  job.key = 99;
  job.tick = 5;
  job.level = LEVEL_THUMB;
  return job;
}

TEST(RenderJobRun, DemoSceneRendersAndHandsBackItsSource) {
  auto result = RenderJob::run(demo_job(7, 64));
  ASSERT_TRUE(result.rendered) << result.rendered.error();
  EXPECT_EQ(std::max(result.rendered->image.width, result.rendered->image.height), 64u);
  ASSERT_TRUE(result.decoded);
  EXPECT_FALSE(result.decoded->info);
  EXPECT_EQ(result.gpu_fallback, std::string(NO_GPU));
  EXPECT_EQ(result.key, 99u);
  EXPECT_EQ(result.tick, 5u);
  EXPECT_FALSE(result.quick);
}

TEST(RenderJobRun, ProcessorOnlyRendersSayWhenTheGpuWouldHaveRun) {
  auto source = image_of(40, 30);
  pipeline::RenderRequest options;
  options.width = 40;
  options.height = 30;
  auto settings = develop::settings::DevelopSettings::defaults();
  EXPECT_EQ(develop_reporting(source, {}, settings, options, nullptr, true).second, std::string(NO_GPU));
  EXPECT_FALSE(develop_reporting(source, {}, settings, options, nullptr, false).second);
  auto proofed = options;
  proofed.proof = pipeline::Proof{};
  EXPECT_FALSE(develop_reporting(source, {}, settings, proofed, nullptr, true).second);
  settings.masks.emplace_back();
  settings.masks.back().refine = 20.0;
  EXPECT_FALSE(develop_reporting(source, {}, settings, options, nullptr, true).second);
  settings.masks.back().visible = false;
  EXPECT_TRUE(develop_reporting(source, {}, settings, options, nullptr, true).second);
}

TEST(RenderJobRun, ThumbnailLevelHitLoadsNothing) {
  auto thumbs = preview::PreviewCache::memory(1 << 20);
  auto job = demo_job(7, 64);
  job.thumb_cache = thumbs;
  job.thumb_key = preview::Hash128{7, 7};
  auto first = RenderJob::run(job);
  ASSERT_TRUE(first.rendered);
  EXPECT_FALSE(first.gpu_fallback);  // thumbnails never go to the GPU

  job.source = FileRef{"/gone.jpg", std::nullopt, 64, nullptr, std::nullopt};  // would fail to load
  auto second = RenderJob::run(job);
  ASSERT_TRUE(second.rendered);
  EXPECT_FALSE(second.decoded);
  EXPECT_FALSE(second.gpu_fallback);
  EXPECT_TRUE(second.rendered->image.pixels == first.rendered->image.pixels);
}

TEST(RenderJobRun, ErrorsTravelInTheResult) {
  auto failing = demo_job(1, 64);
  failing.source = FileRef{"/gone.jpg", std::nullopt, 64, nullptr, std::nullopt};
  auto result = RenderJob::run(failing);
  EXPECT_EQ(result.rendered, std::unexpected(std::string("no decoder available for /gone.jpg")));
  EXPECT_FALSE(result.decoded);

  auto panicking = demo_job(1, 64);
  panicking.source = FileRef{"/x.jpg", std::nullopt, 64,
                             std::make_shared<const files::Loader>(
                                 [](const std::string&, std::uint64_t) -> files::LoadResult {
                                   throw std::runtime_error("decoder exploded");
                                 }),
                             std::nullopt};
  result = RenderJob::run(panicking);
  EXPECT_EQ(result.rendered, std::unexpected(std::string("the render failed unexpectedly: decoder exploded")));
  EXPECT_EQ(result.key, 99u);

  auto cached = demo_job(1, 64);
  cached.source = CachedRef{source_of(40, 30)};
  result = RenderJob::run(cached);
  ASSERT_TRUE(result.rendered);
  EXPECT_FALSE(result.decoded);

  set_shutting_down(true);
  result = RenderJob::run(demo_job(1, 64));
  set_shutting_down(false);
  EXPECT_EQ(result.rendered, std::unexpected(std::string(CLOSING)));
  EXPECT_FALSE(result.decoded);
}

TEST(QuickJobRun, CacheThenEmbeddedThenFullThenNothing) {
  QuickJob nothing;
  nothing.key = 3;
  auto result = QuickJob::run(nothing);
  EXPECT_EQ(result.rendered, std::unexpected(std::string(NO_QUICK_PREVIEW)));
  EXPECT_FALSE(result.quick);
  EXPECT_EQ(result.level, 0u);

  QuickJob with_full;
  with_full.key = 3;
  with_full.tick = 11;
  with_full.full = std::make_shared<RenderJob>(demo_job(7, 64));
  result = QuickJob::run(with_full);
  ASSERT_TRUE(result.rendered);
  EXPECT_EQ(result.quick, 2);
  EXPECT_EQ(result.key, 3u);
  EXPECT_EQ(result.tick, 11u);

  QuickJob embedded;
  embedded.embedded.emplace("/a.nef", std::make_shared<const files::PreviewLoader>(
                                          [](const std::string&, std::uint64_t edge) -> std::optional<files::Srgb8> {
                                            files::Srgb8 image;
                                            image.width = edge;
                                            image.height = 1;
                                            image.pixels = raster::PixelList<raster::Rgba8>(edge);
                                            return image;
                                          }));
  embedded.max_edge = 33;
  embedded.full = with_full.full;
  result = QuickJob::run(embedded);
  ASSERT_TRUE(result.rendered);
  EXPECT_EQ(result.quick, 1);
  EXPECT_EQ(result.rendered->image.width, 33u);
  EXPECT_FALSE(result.decoded);

  auto thumbs = preview::PreviewCache::memory(1 << 20);
  thumbs->put_at(thumbs->generation(), preview::Hash128{4, 4}, std::make_shared<const files::Srgb8>(
                                                                   result.rendered->image));
  QuickJob cached;
  cached.caches.emplace_back(thumbs, preview::Hash128{4, 4});
  cached.embedded = embedded.embedded;
  result = QuickJob::run(cached);
  EXPECT_EQ(result.quick, 0);
}

TEST(RenderJobRun, RealFileThroughTheInstalledLoader) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto path = data / "images/jpeg/flower.png.im_q85_444.jpg";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  MediaCache cache(1ull << 30);
  cache.set_loader(files::fs_hooks().loader);
  auto photo = file_photo(1, path.string());
  RenderJob job;
  job.source = cache.source_ref_with(photo, LEVEL_THUMB, true);
  job.options.width = 512;
  job.options.height = 512;
  job.info = source_info(photo);
  auto result = RenderJob::run(std::move(job));
  ASSERT_TRUE(result.rendered) << result.rendered.error();
  ASSERT_TRUE(result.decoded);
  EXPECT_LE(std::max(result.decoded->image->width, result.decoded->image->height), 512u);
  cache.insert_source(1, LEVEL_THUMB, *result.decoded);
  EXPECT_TRUE(std::holds_alternative<CachedRef>(cache.source_ref_with(photo, LEVEL_THUMB, true)));
}

}  // namespace
}  // namespace osprane::engine::media
