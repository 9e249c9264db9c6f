// Preview builds and smart previews: worker counts, job order, the build's
// published state, and each smart-preview file going through new, valid,
// damaged, stale and discarded.
#include "engine/cmd/previews.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/shared_data.h"
#include "engine/session.h"
#include "engine/smart/folder.h"
#include "engine/smart/preview_file.h"
#include "engine/testing/session_fixture.h"

namespace osprane::engine::cmd::previews {
namespace {

namespace fs = std::filesystem;

TEST(PreviewBuilds, WorkerCountsAndJobOrder) {
  struct Case {
    std::size_t cores;
    std::uint64_t photos;
    bool full;
    std::size_t workers;
  };
  const Case cases[] = {{8, 100, false, 2}, {16, 100, false, 4}, {16, 100, true, 2}, {64, 100, false, 4},
                        {3, 100, false, 1}, {0, 100, false, 1},  {16, 0, false, 1},  {16, 3, false, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(worker_count(c.cores, c.photos, c.full), c.workers) << c.cores << " " << c.photos;
  }

  Session s;
  auto photo = catalog::model::Photo::make(1, catalog::model::Source::file("/p/a.jpg"), "a.jpg", "JPEG", 1200, 800,
                                           "2024-01-01T00:00:00");
  ASSERT_TRUE(s.catalog.apply(catalog::Op(catalog::ops::AddPhoto{catalog::model::PhotoPtr::make(photo)})));
  struct Order {
    bool standard;
    std::uint64_t edge;
    std::uint64_t first, second;
  };
  for (const Order o : {Order{true, 2048, 1200, 512}, Order{true, 300, 512, 300}, Order{false, 300, 1200, 512}}) {
    const auto jobs = jobs_for(s, 1, o.standard, o.edge);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].options.width, o.first) << o.edge;
    EXPECT_EQ(jobs[1].options.width, o.second) << o.edge;
  }
  EXPECT_TRUE(jobs_for(s, 7, true, 2048).empty());
}

TEST(PreviewBuilds, CommandsReportTheBuild) {
  Session s;
  EXPECT_TRUE(s.execute("library.previewProgress", json::Value::object())->is_null());
  EXPECT_TRUE(s.execute("library.cancelPreviews", json::Value::object())->is_null());
  json::Value bad_size = json::Value::object();
  bad_size.insert("size", std::string("FULL"));
  const auto refused = s.execute("library.buildPreviews", bad_size);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid parameters for `library.buildPreviews`: unknown size `FULL` (standard|full)");

  // An empty view: nothing to build, finished at once with wait.
  json::Value wait = json::Value::object();
  wait.insert("wait", true);
  wait.insert("size", std::uint64_t{5});
  const auto built = s.execute("library.buildPreviews", wait);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(*built->find("total")->if_u64(), 0u);
  EXPECT_FALSE(*built->find("running")->if_bool());
  EXPECT_EQ(*built->find("what")->if_string(), "previews");
  const auto progress = s.execute("library.previewProgress", json::Value::object());
  ASSERT_TRUE(progress && progress->is_object());
  const auto cancelled = s.execute("library.cancelPreviews", json::Value::object());
  EXPECT_TRUE(*cancelled->find("cancelled")->if_bool());

  // A build still running refuses the next one.
  s.preview_build = std::make_shared<PreviewBuild>(nullptr, "", 3);
  const auto busy = s.execute("library.buildPreviews", wait);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "invalid parameters for `library.buildPreviews`: a preview build is already running");
  s.preview_build->finished = true;
  EXPECT_TRUE(s.execute("library.buildPreviews", wait));

  // Without a library folder there are no smart previews.
  const auto smart = s.execute("library.smartPreviews", json::Value::object());
  ASSERT_FALSE(smart);
  EXPECT_EQ(smart.error().display(), "invalid parameters for `library.smartPreviews`: smart previews need a library on disk");
  const auto status = s.execute("photo.smartPreview", json::Value::object());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "invalid parameters for `photo.smartPreview`: no photo");
}

media::DecodedSource pv_source(bool original) {
  raster::Image<raster::Rgb> image;
  image.width = 48;
  image.height = 32;
  image.pixels.resize(48 * 32);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const float v = static_cast<float>(i % 48) / 48.0f;
    image.pixels[i] = raster::Rgb{v, 0.5f * v, 0.25f};
  }
  media::DecodedSource source;
  source.image = std::make_shared<const raster::Image<raster::Rgb>>(std::move(image));
  if (original) source.info = pipeline::SourceInfo{};
  return source;
}

std::string pv_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void pv_write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(SmartPreviews, EachFileIsBuiltRepairedRefreshedOrKept) {
  osprane::testing::TempDir dir;
  const fs::path folder = dir.path() / "Smart Previews";
  const fs::path path = folder / "ab" / "ab0123.qvsp";
  std::vector<SmartItem> items{{1, path, media::SourceRef(media::CachedRef{pv_source(true)}), true}};

  // New: the default folder and its shard are made.
  auto first = smart_run(folder, false, false, items, nullptr, nullptr);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->built, 1u);
  EXPECT_EQ(first->repaired, 0u);
  ASSERT_TRUE(smart::is_valid(path));
  const std::string bytes = pv_read(path);
  EXPECT_EQ(bytes.rfind("QVSP1", 0), 0u);

  // Valid: left alone.
  auto again = smart_run(folder, false, false, items, nullptr, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->built, 1u);
  EXPECT_EQ(pv_read(path), bytes);

  // Cut short: rebuilt and counted as repaired too.
  pv_write(path, bytes.substr(0, bytes.size() / 2));
  auto build = std::make_shared<PreviewBuild>(std::make_shared<std::atomic<bool>>(false), "smart previews", 1);
  auto repaired = smart_run(folder, false, false, items, build, nullptr);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->built, 1u);
  EXPECT_EQ(repaired->repaired, 1u);
  EXPECT_EQ(build->repaired.load(), 1u);
  EXPECT_EQ(build->done.load(), 1u);
  EXPECT_TRUE(smart::is_valid(path));

  // Stale, original offline (only a picture decoded from a smart preview):
  // kept, not failed.
  std::string stale = pv_read(path);
  const auto at = stale.find("\"look_version\":9");
  ASSERT_NE(at, std::string::npos);
  stale[at + 15] = '8';
  pv_write(path, stale);
  ASSERT_TRUE(smart::is_stale(path));
  std::vector<SmartItem> offline{{1, path, media::SourceRef(media::CachedRef{pv_source(false)}), true}};
  auto kept = smart_run(folder, false, false, offline, nullptr, nullptr);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->built, 1u);
  EXPECT_EQ(kept->stale_kept, 1u);
  EXPECT_TRUE(kept->failed.empty());
  EXPECT_EQ(pv_read(path), stale);
  // With the original: refreshed.
  auto refreshed = smart_run(folder, false, false, items, nullptr, nullptr);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->refreshed, 1u);
  EXPECT_FALSE(smart::is_stale(path));

  // Nothing to build from: a failure entry.
  const fs::path other = folder / "cd" / "cd0123.qvsp";
  std::vector<SmartItem> none{{2, other, std::nullopt, false}};
  auto failed = smart_run(folder, false, false, none, nullptr, nullptr);
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->failed.size(), 1u);
  EXPECT_EQ(failed->failed[0].second, "nothing to build from");

  // Discarding counts only what it removed.
  std::vector<SmartItem> both{{1, path, std::nullopt, false}, {2, other, std::nullopt, false}};
  auto removed = smart_run(folder, false, true, both, nullptr, nullptr);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->removed, 1u);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(removed->json().find("staleKept")->if_u64() != nullptr, true);
}

}  // namespace
}  // namespace osprane::engine::cmd::previews
