#include "catalog/local/fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "json/codec.h"

namespace osprane::catalog::local {
namespace {

using model::Photo;
using model::PhotoPtr;
using model::Source;

Photo local_copy(model::PhotoId id) {
  Photo p = Photo::make(id, Source::file("/Library/Photos/IMG_" + std::to_string(id) + ".JPG"), "IMG.JPG", "JPEG",
                        10, 10, "2026-09-28T09:30:00");
  p.local = true;
  return p;
}

TEST(UntouchedLocal, WithoutBaselineOnlyUserFieldsCount) {
  Photo p = local_copy(1);
  EXPECT_TRUE(p.untouched_local());
  Photo keyword = p;
  keyword.meta.keywords = {"Tree"};
  EXPECT_FALSE(keyword.untouched_local());
  Photo face = p;
  face.meta.regions.push_back(osprane::meta::Region{{0, 0, 1, 1}, osprane::meta::RegionKind::face(), "Ann", {}});
  EXPECT_TRUE(face.untouched_local());
  // As-shot temperature differs from the import defaults: touched, though not edited.
  Photo wb = p;
  auto s = develop::settings::DevelopSettings::defaults();
  s.wb.temp = 5100.0;
  wb.develop = develop::settings::share(s);
  EXPECT_FALSE(wb.untouched_local());
  EXPECT_FALSE(wb.is_edited());
  for (auto mark : {+[](Photo& x) { x.deleted = true; }, +[](Photo& x) { x.copy_of = 3; },
                    +[](Photo& x) { x.copy_name = ""; }, +[](Photo& x) { x.local = false; },
                    +[](Photo& x) { x.source = Source::demo(2); }}) {
    Photo q = p;
    q.set_local_baseline();
    mark(q);
    EXPECT_FALSE(q.untouched_local());
  }
}

// The fingerprint hashes the compact text with the baseline entry left
// out, whether that text is short or runs over many kilobytes.
TEST(Fingerprint, IsTheHashOfTheTextWithoutTheBaseline) {
  for (std::size_t keywords : {0u, 40u, 400u}) {
    Photo p = local_copy(7);
    for (std::size_t i = 0; i < keywords; ++i) p.meta.keywords.push_back("keyword " + std::to_string(i));
    const std::uint64_t plain = base::fnv1a64(json::to_text(p));
    EXPECT_EQ(p.fingerprint(), plain);
    for (std::uint64_t baseline : {std::uint64_t{0}, std::uint64_t{18446744073709551615u}}) {
      Photo q = p;
      q.local_baseline = baseline;
      EXPECT_EQ(q.fingerprint(), plain) << keywords << " keywords, baseline " << baseline;
    }
  }
}

TEST(UntouchedLocal, FolderOf) {
  EXPECT_EQ(folder_of(local_copy(1)), "/Library/Photos");
  Photo top = local_copy(1);
  top.source = Source::file("/a.jpg");
  EXPECT_EQ(folder_of(top), "/");
  top.source = Source::file("a.jpg");
  EXPECT_EQ(folder_of(top), std::nullopt);
  top.source = Source::demo(1);
  EXPECT_EQ(folder_of(top), std::nullopt);
}

TEST(UntouchedScan, ChunksAndResults) {
  struct Case {
    std::size_t photos, threads, workers, chunk;
  };
  for (const Case& c : {Case{255, 8, 1, 255}, Case{256, 4, 4, 64}, Case{1000, 16, 8, 125}, Case{257, 8, 8, 33},
                        Case{5000, 1, 1, 5000}}) {
    const ScanPlan plan = plan_scan(c.photos, c.threads);
    EXPECT_EQ(plan.workers, c.workers) << c.photos;
    EXPECT_EQ(plan.chunk, c.chunk) << c.photos;
  }
  std::vector<PhotoPtr> photos;
  for (model::PhotoId id = 1; id <= 1000; ++id) {
    Photo p = local_copy(id);
    if (id % 3 == 0) p.rating = 2;
    p.set_local_baseline();
    photos.push_back(PhotoPtr::make(std::move(p)));
  }
  auto ids = untouched_of(photos);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->size(), 1000u);  // baselines taken after the rating: still untouched
  EXPECT_TRUE(ids->contains(999));
}

TEST(EditDetection, ImportDefaultsByKindOfPhoto) {
  Photo raw = local_copy(1);
  raw.kind = model::MediaKind::Raw;
  raw.format = "DNG";
  raw.as_shot_wb = std::pair{5200.0, 4.0};
  auto d = raw.camera_defaults();
  EXPECT_EQ(d.wb.temp, 5200.0);
  EXPECT_EQ(d.wb.scale, develop::settings::WbScale::Kelvin);
  raw.preview_only = "no decoder";
  EXPECT_EQ(raw.camera_defaults().wb.scale, develop::settings::WbScale::Legacy);
  raw.preview_only.reset();
  raw.format = "nef";
  raw.meta.camera = "Nobody Camera 1";
  EXPECT_TRUE(raw.relative_wb());
  EXPECT_EQ(raw.camera_defaults().wb.temp, 6500.0);
  EXPECT_EQ(raw.camera_defaults().wb.scale, develop::settings::WbScale::Legacy);

  Photo jpeg = local_copy(2);
  auto daylight = develop::settings::DevelopSettings::defaults();
  daylight.wb.mode = develop::settings::WbMode::Daylight;
  jpeg.develop = develop::settings::share(daylight);
  EXPECT_FALSE(jpeg.is_edited());  // differs, but amounts to no edit
  raw.develop = develop::settings::share(raw.camera_defaults());
  EXPECT_FALSE(raw.is_edited());
  auto changed = raw.camera_defaults();
  changed.wb.mode = develop::settings::WbMode::Daylight;
  raw.develop = develop::settings::share(changed);
  EXPECT_TRUE(raw.is_edited());  // the camera defaults sharpen, so this is an edit
}

}  // namespace
}  // namespace osprane::catalog::local
