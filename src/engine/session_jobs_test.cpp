// The job builders' sizes, levels and keys: buckets and clamps, the face
// square, which inputs reach which key, and when the embedded preview may
// stand in for a render.
#include <gtest/gtest.h>

#include "engine/media.h"
#include "engine/render_jobs.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"

namespace osprane::engine {
namespace {

using develop::settings::DevelopSettings;

TEST(JobBuilders, ThumbnailBucketsAndVariantSizes) {
  Session s;
  fixtures::add_photos(s, 2);
  struct Case {
    std::uint64_t asked, bucket;
  };
  for (const Case c : {Case{1, 128}, Case{128, 128}, Case{129, 256}, Case{384, 384}, Case{385, 512}, Case{1000, 512}}) {
    const auto job = s.thumb_job(1, c.asked);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->options.width, c.bucket) << c.asked;
    EXPECT_EQ(job->options.height, c.bucket) << c.asked;
    EXPECT_TRUE(job->thumb_cache) << c.asked;
    EXPECT_EQ(job->level, media::LEVEL_THUMB) << c.asked;
  }
  const DevelopSettings settings;
  for (const auto& [asked, made] : {std::pair<std::uint64_t, std::uint64_t>{0, 16}, {4096, 512}, {100, 100}}) {
    const auto job = s.variant_job(1, settings, asked);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->options.width, made) << asked;
    const auto key = s.variant_key(*s.catalog.photo(1), settings, made);
    EXPECT_EQ(job->thumb_key, key);
    EXPECT_EQ(job->key, key.hi ^ key.lo);
  }
  EXPECT_FALSE(s.thumb_job(99, 256));
  EXPECT_FALSE(s.variant_job(99, settings, 64));
  EXPECT_FALSE(s.face_job(99, {0.1, 0.1, 0.2, 0.2}, 64));
}

TEST(JobBuilders, FaceCropsAreSquaresInsideTheImage) {
  Session s;
  fixtures::add_photos(s, 1);  // 6000 x 4000
  struct Case {
    geom::Rect face;
    std::uint64_t size, made;
    geom::Rect crop;
  };
  const Case cases[] = {
      // The whole image: a square of 4000 centred.
      {{0.0, 0.0, 1.0, 1.0}, 100, 112, {1000.0 / 6000, 0.0, 5000.0 / 6000, 1.0}},
      // A small face near the corner: 1.7 × 600 = 1020 pixels, pushed inside.
      {{0.0, 0.0, 0.1, 0.1}, 8, 16, {0.0, 0.0, 1020.0 / 6000, 1020.0 / 4000}},
  };
  for (const Case& c : cases) {
    const auto job = s.face_job(1, c.face, c.size);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->options.width, c.made);
    const auto& rect = job->settings->crop.geometry.rect;
    EXPECT_NEAR(rect.x0, c.crop.x0, 1e-9);
    EXPECT_NEAR(rect.y0, c.crop.y0, 1e-9);
    EXPECT_NEAR(rect.x1, c.crop.x1, 1e-9);
    EXPECT_NEAR(rect.y1, c.crop.y1, 1e-9);
    EXPECT_NE(job->level, media::LEVEL_FULL);
  }
  // Nothing finite: the square of the shorter side, centred.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto odd = s.face_job(1, {nan, nan, nan, nan}, 64);
  ASSERT_TRUE(odd);
  EXPECT_NEAR(odd->settings->crop.geometry.rect.x0, 1000.0 / 6000, 1e-9);
}

TEST(JobBuilders, KeysFollowWhatChangesThePixels) {
  Session s;
  fixtures::add_photos(s, 2);
  const auto a = s.loupe_job(1, 1200, 800, true);
  const auto b = s.loupe_job(1, 1200, 800, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key, b->key);
  EXPECT_NE(a->view_key, b->view_key);
  EXPECT_EQ(a->view_key, s.view_key(*s.catalog.photo(1), true));
  EXPECT_TRUE(a->view_cache);

  // Substituted settings: the photo does not enter the key.
  DevelopSettings other;
  other.crop.flip_h = true;
  const auto p1 = s.preview_job(1, 640, 480, true, other);
  const auto p2 = s.preview_job(2, 640, 480, true, other);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->key, p2->key);
  EXPECT_EQ(p1->key, other.hash64() ^ (((640ull << 40) ^ (480ull << 20)) | 1) ^
                         (static_cast<std::uint64_t>(p1->level) << 60));
  EXPECT_EQ(*p1->settings, other);

  // A region folds the rectangle into the whole view's key.
  const auto whole = s.render_job(1, 1200, 800, false, true);
  const auto part = s.region_job(1, 1200, 800, {0.25, 0.25, 0.5, 0.5}, true);
  const auto other_part = s.region_job(1, 1200, 800, {0.5, 0.25, 0.75, 0.5}, true);
  ASSERT_TRUE(whole && part && other_part);
  EXPECT_NE(part->key, whole->key);
  EXPECT_NE(part->key, other_part->key);
  ASSERT_TRUE(part->options.window);
  EXPECT_EQ(part->options.window->x, 300u);
  EXPECT_EQ(part->options.window->width, 300u);
  const auto before = s.region_job_before(1, 1200, 800, {0.25, 0.25, 0.5, 0.5}, true);
  ASSERT_TRUE(before);
}

TEST(JobBuilders, EmbeddedPreviewOnlyForUntouchedRawsWithAReader) {
  Session s;
  auto raw = catalog::model::Photo::make(1, catalog::model::Source::file("/p/a.NEF"), "a.NEF", "NEF", 600, 400,
                                         "2024-01-01T00:00:00");
  raw.kind = catalog::model::MediaKind::Raw;
  raw.develop = std::make_shared<const DevelopSettings>(raw.camera_defaults());
  ASSERT_TRUE(s.catalog.apply(catalog::Op(catalog::ops::AddPhoto{catalog::model::PhotoPtr::make(raw)})));
  // No preview reader installed: never.
  EXPECT_FALSE(s.embedded_thumb_is_final(*s.catalog.photo(1)));
  s.media->set_preview_loader([](const std::string&, std::uint64_t) { return std::optional<files::Srgb8>(); });
  EXPECT_TRUE(s.embedded_thumb_is_final(*s.catalog.photo(1)));
  const auto thumb = s.thumb_job(1, 256);
  ASSERT_TRUE(thumb);
  const auto quick = s.quick_thumb_job(*thumb);
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->embedded);
  EXPECT_TRUE(quick->full);
  EXPECT_EQ(quick->key, thumb->key);

  // Edited: the unframed quick view only finds what is already cached.
  DevelopSettings edited = raw.camera_defaults();
  edited.crop.flip_v = true;
  ASSERT_TRUE(s.catalog.apply(catalog::Op(catalog::ops::SetDevelop{
      1, std::make_shared<const DevelopSettings>(edited), "Edit", std::nullopt})));
  EXPECT_FALSE(s.embedded_thumb_is_final(*s.catalog.photo(1)));
  EXPECT_FALSE(s.quick_thumb_job(*s.thumb_job(1, 256)));
  const auto view = s.quick_view_job(1, 4000, false);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->embedded);
  EXPECT_FALSE(view->full);
  ASSERT_EQ(view->caches.size(), 1u);
  EXPECT_EQ(view->caches[0].second, s.view_key(*s.catalog.photo(1), false));

  // A demo photo never.
  auto demo = raw;
  demo.id = 2;
  demo.source = catalog::model::Source::demo(3);
  EXPECT_FALSE(s.embedded_thumb_is_final(demo));
  EXPECT_EQ(render_jobs::identity_string(demo), "demo:3");
}

}  // namespace
}  // namespace osprane::engine
