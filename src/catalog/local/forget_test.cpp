#include "catalog/local/forget.h"

#include <gtest/gtest.h>

namespace osprane::catalog::local {
namespace {

using model::Photo;
using model::PhotoId;
using model::PhotoPtr;

// A Local record of `folder` with its baseline set, or an imported photo.
PhotoPtr browsed_photo(PhotoId id, const std::string& folder, bool local = true) {
  Photo p = Photo::make(id, model::Source::file(folder + "/IMG_" + std::to_string(id) + ".JPG"), "IMG.JPG", "JPEG",
                        10, 10, "2026-09-28T09:30:00");
  p.local = local;
  if (local) p.set_local_baseline();
  return PhotoPtr::make(std::move(p));
}

PhotoPtr rated(PhotoPtr p) {
  Photo copy = *p;
  copy.rating = 4;
  return PhotoPtr::make(std::move(copy));
}

const auto keep_none = [](const Photo&) { return false; };

TEST(ForgetPlanTest, SortsEveryLocalRecordIntoOneOutcome) {
  CatalogData data;
  data.browsed["/old"] = "2026-01-01T00:00:00";
  data.browsed["/recent"] = "2026-01-09T00:00:01";
  data.browsed["/gone"] = "2025-01-01";
  data.browsed["/bad"] = "yesterday";
  data.photos.insert_or_assign(1, browsed_photo(1, "/old"));             // forgotten
  data.photos.insert_or_assign(2, rated(browsed_photo(2, "/old")));      // touched
  data.photos.insert_or_assign(3, browsed_photo(3, "/old"));             // album member
  data.photos.insert_or_assign(4, browsed_photo(4, "/old"));             // a copy's master
  data.photos.insert_or_assign(5, browsed_photo(5, "/old", false));      // imported: never touched
  data.photos.insert_or_assign(6, browsed_photo(6, "/recent"));          // too recent
  data.photos.insert_or_assign(7, browsed_photo(7, "/never"));           // folder never browsed
  data.photos.insert_or_assign(8, browsed_photo(8, "/never"));
  data.photos.insert_or_assign(9, browsed_photo(9, "/bad"));             // unreadable browse time
  data.photos.insert_or_assign(10, browsed_photo(10, "/old"));           // kept by the caller
  data.photos.insert_or_assign(11, browsed_photo(11, "/only"));          // all of its folder forgotten
  data.browsed["/only"] = "2026-01-01T00:00:00";
  Photo copy = *browsed_photo(12, "/lib", false);
  copy.copy_of = 4;
  data.photos.insert_or_assign(12, PhotoPtr::make(std::move(copy)));
  model::Album album;
  album.id = 1;
  album.name = "A";
  album.photos = {3};
  data.albums[1] = album;
  const Catalog catalog(std::move(data));

  const auto plan = forget_local_plan(catalog, "2026-01-09T00:00:00", 8,
                                      [](const Photo& p) { return p.id == 10; });
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->forgotten, (std::vector<PhotoId>{1, 11}));
  EXPECT_EQ(plan->unbrowsed_folders, std::vector<std::string>{"/never"});
  EXPECT_EQ(plan->stale_folders, (std::vector<std::string>{"/gone", "/only"}));
  EXPECT_EQ(plan->browse_time, "2026-01-09T00:00:00");
  EXPECT_EQ(plan->local_seen, 10u);
  EXPECT_EQ(plan->kept_recent, 4u);  // 6, 7, 8, 9
  EXPECT_EQ(plan->kept_touched, 1u);
  EXPECT_EQ(plan->kept_in_use, 3u);  // 3, 4, 10

  // Days 0 forgets nothing but still stamps and drops browse times.
  const auto never = forget_local_plan(catalog, "2026-01-09T00:00:00", 0, keep_none);
  ASSERT_TRUE(never);
  EXPECT_TRUE(never->forgotten.empty());
  EXPECT_EQ(never->unbrowsed_folders, std::vector<std::string>{"/never"});
  EXPECT_EQ(never->stale_folders, std::vector<std::string>{"/gone"});
  EXPECT_EQ(never->kept_recent, 10u);  // references are asked about only once a folder is old enough
  EXPECT_EQ(never->kept_in_use, 0u);
  const auto unreadable = forget_local_plan(catalog, "soon", 8, keep_none);
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->forgotten.empty());

  // One second short of the age keeps the folder's records.
  const auto early = forget_local_plan(catalog, "2026-01-08T23:59:59", 8, keep_none);
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->forgotten.empty());

  const std::vector<PhotoId> asked = {12, 11, 3, 99, 2, 1, 5};
  EXPECT_EQ(forgettable_local(catalog, asked), (std::vector<PhotoId>{11, 1}));
}

TEST(ForgetPlanTest, ChangeRecordsInBatches) {
  EXPECT_TRUE(ForgetPlan{}.ops().empty());
  ForgetPlan plan;
  plan.browse_time = "2026-01-01T00:00:00";
  plan.unbrowsed_folders = {"/a"};
  plan.stale_folders = {"/b"};
  for (PhotoId id = 1; id <= 4500; ++id) plan.forgotten.push_back(id);
  const auto ops = plan.ops();
  ASSERT_EQ(ops.size(), 5u);
  const auto& stamp = std::get<ops::SetBrowsed>(ops[0]);
  EXPECT_EQ(stamp.folder, "/a");
  EXPECT_EQ(stamp.at, "2026-01-01T00:00:00");
  std::vector<std::size_t> sizes;
  PhotoId next = 1;
  for (std::size_t i = 1; i <= 3; ++i) {
    const auto& batch = std::get<ops::Batch>(ops[i]);
    sizes.push_back(batch.ops.size());
    for (const Op& op : batch.ops) EXPECT_EQ(std::get<ops::RemovePhoto>(op).id, next++);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2000, 2000, 500}));
  const auto& drop = std::get<ops::SetBrowsed>(ops[4]);
  EXPECT_EQ(drop.folder, "/b");
  EXPECT_FALSE(drop.at);

  ForgetPlan exact;
  exact.forgotten.assign(2001, 7);
  const auto two = exact.ops();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(std::get<ops::Batch>(two[1]).ops.size(), 1u);
}

TEST(ForgetPlanTest, ManyCandidatesAcrossWorkersForgetOnlyUntouchedOnes) {
  CatalogData data;
  data.browsed["/old"] = "2026-01-01T00:00:00";
  for (PhotoId id = 1; id <= 600; ++id) {
    data.photos.insert_or_assign(id, id % 7 == 0 ? rated(browsed_photo(id, "/old")) : browsed_photo(id, "/old"));
  }
  const Catalog catalog(std::move(data));
  const auto plan = forget_local_plan(catalog, "2026-02-01", 8, keep_none);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->forgotten.size(), 600u - 600u / 7);
  EXPECT_EQ(plan->kept_touched, 600u / 7);
  EXPECT_TRUE(std::is_sorted(plan->forgotten.begin(), plan->forgotten.end()));
  EXPECT_EQ(plan->stale_folders, std::vector<std::string>{});
}

}  // namespace
}  // namespace osprane::catalog::local
