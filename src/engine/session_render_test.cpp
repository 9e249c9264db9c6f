#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalog/model/photo.h"
#include "engine/media.h"
#include "engine/render_jobs.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"

namespace osprane::engine {
namespace {

namespace model = catalog::model;
using develop::settings::DevelopSettings;

model::PhotoId first_photo(const Session& s) { return s.catalog.photos().begin()->first; }

model::Photo sized_photo(std::uint32_t w, std::uint32_t h) {
  return model::Photo::make(1, model::Source::file("/p/a.jpg"), "a.jpg", "JPEG", w, h, "");
}

TEST(RenderJobs, NeededSizeAndLevel) {
  struct Case {
    std::uint32_t w, h;
    geom::Rect crop;
    std::uint64_t box;
    bool framed;
    std::uint64_t needed;
    std::uint8_t level;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {6000, 4000, {0, 0, 1, 1}, 520, true, 520, media::LEVEL_THUMB},
      {6000, 4000, {0, 0, 1, 1}, 521, true, 521, media::LEVEL_PREVIEW},
      {6000, 4000, {0, 0, 1, 1}, 2560, true, 2560, media::LEVEL_PREVIEW},
      {6000, 4000, {0, 0, 1, 1}, 2561, true, 2561, media::LEVEL_FULL},
      // Half the width kept: twice the pixels for the same box.
      {6000, 4000, {0, 0, 0.5, 1}, 1000, true, 1500, media::LEVEL_PREVIEW},
      // Unframed renders ignore the crop.
      {6000, 4000, {0, 0, 0.5, 1}, 1000, false, 1000, media::LEVEL_PREVIEW},
      // A crop with no extent falls back to the box.
      {6000, 4000, {0.5, 0.5, 0.5, 0.5}, 300, true, 300, media::LEVEL_THUMB},
      // A NaN side yields the other one.
      {6000, 4000, {0, 0, nan, 1}, 400, true, 600, media::LEVEL_PREVIEW},
      // A record of 0 × 0 counts as 1 × 1.
      {0, 0, {0, 0, 1, 1}, 800, true, 800, media::LEVEL_PREVIEW},
  };
  for (const auto& c : cases) {
    DevelopSettings settings;
    settings.crop.geometry.rect = c.crop;
    const auto needed = render_jobs::needed_size(sized_photo(c.w, c.h), settings, c.box, c.box, c.framed);
    EXPECT_EQ(needed, c.needed) << c.w << "x" << c.h << " box " << c.box;
    EXPECT_EQ(render_jobs::level_for(needed), c.level) << needed;
  }
}

TEST(RenderJobs, IdentityStrings) {
  auto photo = sized_photo(10, 10);
  photo.file_size = 1234;
  EXPECT_EQ(render_jobs::identity_string(photo), "file:/p/a.jpg:1234");
  photo.content_hash = "abc";
  EXPECT_EQ(render_jobs::identity_string(photo), "abc");
  auto demo = model::Photo::make(2, model::Source::demo(7), "d.jpg", "JPEG", 10, 10, "");
  EXPECT_EQ(render_jobs::identity_string(demo), "demo:7");
}

TEST(RenderJobs, UnknownPhotosGetNoJob) {
  Session s = Session::with_demo();
  EXPECT_FALSE(s.build_job(999'999, 100, 100, false, true, std::nullopt));
  EXPECT_EQ(s.render_now(999'999, 100, 100).error(), "no such photo");
  EXPECT_EQ(s.source_now(999'999, media::LEVEL_THUMB).error(), "no such photo");
  const auto info = s.source_info(999'999);
  EXPECT_FALSE(info.is_raw);
  EXPECT_EQ(info.as_shot.temperature, 6500.0);
}

TEST(RenderJobs, SourcesLoadedTogetherEqualOneAfterAnother) {
  // More photos than one round of the pool takes, an unknown one and a
  // repeat; the same images and messages as source_now one at a time.
  Session together = Session::with_demo();
  Session alone = Session::with_demo();
  std::vector<model::PhotoId> ids;
  for (const auto& [id, photo] : together.catalog.photos()) {
    if (ids.size() < 34) ids.push_back(id);
  }
  ids.insert(ids.begin() + 3, 999'999);
  ids.push_back(ids.front());
  std::vector<raster::Image<raster::Rgb>> seen(ids.size());
  const auto failed = together.sources_now(ids, media::LEVEL_THUMB,
                                           [&](std::size_t i, const raster::Image<raster::Rgb>& image) { seen[i] = image; });
  ASSERT_EQ(failed.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto one = alone.source_now(ids[i], media::LEVEL_THUMB);
    ASSERT_EQ(failed[i].has_value(), !one.has_value()) << ids[i];
    if (one) {
      EXPECT_TRUE(seen[i] == **one) << ids[i];
    } else {
      EXPECT_EQ(*failed[i], one.error());
    }
  }
  // What was loaded together is kept: asked again, it comes from the cache.
  const auto again = together.source_now(ids.front(), media::LEVEL_THUMB);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(**again == seen.front());
}

TEST(RenderJobs, KeysFollowTheSettings) {
  Session s = Session::with_demo();
  const auto id = first_photo(s);
  const auto a = s.build_job(id, 800, 800, false, true, std::nullopt);
  const auto again = s.build_job(id, 800, 800, false, true, std::nullopt);
  ASSERT_TRUE(a && again);
  EXPECT_EQ(a->key, again->key);
  EXPECT_EQ(a->source_key, render_jobs::identity_hash(*s.catalog.photo(id)));
  EXPECT_NE(a->key, s.build_job(id, 800, 800, false, false, std::nullopt)->key);
  EXPECT_NE(a->key, s.build_job(id, 801, 800, false, true, std::nullopt)->key);
  EXPECT_FALSE(a->thumb_cache);

  auto edited = *s.catalog.photo(id)->develop;
  edited.light.exposure = 1.0;
  ASSERT_TRUE(s.set_develop(id, edited, "Exposure"));
  const auto b = s.build_job(id, 800, 800, false, true, std::nullopt);
  EXPECT_NE(a->key, b->key);
  // The Before is the import look, framed as the After.
  const auto before = s.build_job(id, 800, 800, true, true, std::nullopt);
  EXPECT_EQ(before->settings->light.exposure, 0.0);
  EXPECT_NE(before->key, b->key);

  const auto thumb = s.build_job(id, 256, 256, false, true, 256);
  ASSERT_TRUE(thumb && thumb->thumb_cache);
  EXPECT_EQ(thumb->level, media::LEVEL_THUMB);
  EXPECT_NE(thumb->thumb_key, s.build_job(id, 384, 384, false, true, 384)->thumb_key);
}

TEST(RenderJobs, RenderNowAndSourceNowKeepTheDecodedSource) {
  Session s = Session::with_demo();
  const auto id = first_photo(s);
  auto image = s.source_now(id, media::LEVEL_THUMB);
  ASSERT_TRUE(image) << image.error();
  EXPECT_LE(std::max((*image)->width, (*image)->height), media::THUMB_EDGE);
  EXPECT_TRUE(s.media->has_source(id, media::LEVEL_THUMB));

  auto rendered = s.render_now(id, 300, 300);
  ASSERT_TRUE(rendered);
  ASSERT_TRUE(rendered->rendered) << rendered->rendered.error();
  EXPECT_EQ(std::max(rendered->rendered->image.width, rendered->rendered->image.height), 300u);
}

TEST(RenderJobs, AcceptDropsResultsOfAChangedFile) {
  Session s = Session::with_demo();
  const auto id = first_photo(s);
  auto job = s.build_job(id, 300, 300, false, true, std::nullopt);
  ASSERT_EQ(job->level, media::LEVEL_THUMB);
  auto result = media::RenderJob::run(std::move(*job));
  ASSERT_TRUE(result.decoded);
  // The photo's content changed while the job ran.
  const auto photo = s.catalog.photo(id);
  catalog::ops::SetContent change{id, photo->width, photo->height, photo->file_size, std::string("new"),
                                  photo->preview_only, photo->preview_checked};
  ASSERT_TRUE(s.apply_system(catalog::Op(std::move(change))));
  s.accept(result);
  EXPECT_FALSE(s.media->has_source(id, media::LEVEL_THUMB));
  result.source_key = render_jobs::identity_hash(*s.catalog.photo(id));
  s.accept(result);
  EXPECT_TRUE(s.media->has_source(id, media::LEVEL_THUMB));
}

TEST(RenderJobs, LearnsARawFilesAsShotWhiteBalanceOnce) {
  Session s;
  auto raw = model::Photo::make(5, model::Source::file("/p/a.dng"), "a.dng", "DNG", 100, 100, "");
  raw.kind = model::MediaKind::Raw;
  auto plain = model::Photo::make(6, model::Source::file("/p/b.jpg"), "b.jpg", "JPEG", 100, 100, "");
  for (auto* p : {&raw, &plain})
    ASSERT_TRUE(s.catalog.apply(catalog::Op(catalog::ops::AddPhoto{model::PhotoPtr::make(std::move(*p))})));
  media::DecodedSource decoded;
  decoded.info.emplace();
  decoded.info->is_raw = true;
  decoded.info->as_shot = {4800.0, 3.0};
  s.learn_as_shot_wb(5, decoded);
  s.learn_as_shot_wb(6, decoded);
  EXPECT_EQ(s.catalog.photo(5)->as_shot_wb, (std::pair{4800.0, 3.0}));
  EXPECT_FALSE(s.catalog.photo(6)->as_shot_wb);
  EXPECT_TRUE(s.undo.empty());
  // A relative decoder answer or a non-finite one records nothing.
  decoded.info->as_shot = {5000.0, std::nan("")};
  s.learn_as_shot_wb(5, decoded);
  decoded.info->as_shot = {5000.0, 0.0};
  decoded.info->relative_wb = true;
  s.learn_as_shot_wb(5, decoded);
  EXPECT_EQ(s.catalog.photo(5)->as_shot_wb, (std::pair{4800.0, 3.0}));
}

}  // namespace
}  // namespace osprane::engine
