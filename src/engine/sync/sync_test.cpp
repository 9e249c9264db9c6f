// Folder synchronisation: the photo checks against a listing and the disk,
// the scan's comparison, and applying its findings as one undo step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <limits>
#include <thread>

#include "base/testing/shared_data.h"
#include "engine/session.h"
#include "engine/sync/apply.h"
#include "engine/sync/channel.h"
#include "engine/sync/check.h"
#include "engine/sync/scan.h"
#include "json/value.h"

namespace osprane::engine::sync {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::model::Photo;
using catalog::model::PhotoId;
namespace ops = catalog::ops;

void sync_write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void sync_set_mtime(const fs::path& path, std::int64_t seconds) {
  struct utimbuf times {};
  times.actime = static_cast<time_t>(seconds);
  times.modtime = static_cast<time_t>(seconds);
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

Photo sync_photo(PhotoId id, const std::string& path) {
  return Photo::make(id, catalog::model::Source::file(path), fs::path(path).filename().string(), "JPEG", 10, 10,
                     "2024-01-01T00:00:00");
}

constexpr std::string_view kRatedSidecar =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/>)"
    R"(</rdf:RDF></x:xmpmeta>)";

// 2024-01-01T00:00:00 in seconds since 1970.
constexpr std::int64_t kImported = 1704067200;

TEST(SyncCheck, SidecarNewsOnlyWhenSavedAfterTheLastChange) {
  testing::TempDir tmp;
  const fs::path original = tmp.path() / "IMG_1.jpg";
  sync_write(original, "jpeg");
  sync_write(tmp.path() / "IMG_1.xmp", kRatedSidecar);
  const catalog::Catalog catalog;
  const Listing listing;
  Photo photo = sync_photo(1, original.string());
  struct Case {
    std::int64_t saved;
    Check check;
  } cases[] = {{kImported, Check::Unchanged}, {kImported + 1, Check::News}, {kImported - 100, Check::Unchanged}};
  for (const auto& c : cases) {
    sync_set_mtime(tmp.path() / "IMG_1.xmp", c.saved);
    EXPECT_EQ(check_photo(photo, sidecar::SidecarNaming::Stem, catalog, listing), c.check) << c.saved;
  }
  // The rating the sidecar says is already the library's: nothing new.
  photo.rating = 4;
  EXPECT_EQ(check_photo(photo, sidecar::SidecarNaming::Stem, catalog, listing), Check::Unchanged);
  photo.rating = 0;
  // A later edit covers the sidecar.
  photo.edited = "2024-01-01T00:00:05";
  EXPECT_EQ(check_photo(photo, sidecar::SidecarNaming::Stem, catalog, listing), Check::Unchanged);
  // A virtual copy is checked for its file, never for its sidecar.
  Photo copy = sync_photo(2, original.string());
  copy.copy_of = 1;
  EXPECT_EQ(check_photo(copy, sidecar::SidecarNaming::Stem, catalog, listing), Check::Unchanged);
  copy.source = catalog::model::Source::file((tmp.path() / "gone.jpg").string());
  EXPECT_EQ(check_photo(copy, sidecar::SidecarNaming::Stem, catalog, listing), Check::Missing);
  // Deleted and Local photos are never checked.
  Photo deleted = sync_photo(3, (tmp.path() / "gone.jpg").string());
  deleted.deleted = true;
  EXPECT_EQ(check_photo(deleted, sidecar::SidecarNaming::Stem, catalog, listing), Check::Unchanged);
}

TEST(SyncCheck, OversizedSidecarIsIgnoredAndRefused) {
  testing::TempDir tmp;
  const fs::path original = tmp.path() / "IMG_1.jpg";
  sync_write(original, "jpeg");
  const fs::path xmp = tmp.path() / "IMG_1.xmp";
  {
    std::ofstream out(xmp, std::ios::binary);
    out << kRatedSidecar;
  }
  fs::resize_file(xmp, kSidecarLimit + 1);
  sync_set_mtime(xmp, kImported + 10);
  const catalog::Catalog catalog;
  const Listing listing;
  EXPECT_EQ(check_photo(sync_photo(1, original.string()), sidecar::SidecarNaming::Stem, catalog, listing),
            Check::Unchanged);
  const auto read = read_sidecar(original.string(), sidecar::SidecarNaming::Stem, 1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), xmp.string() + ": too large for an XMP sidecar");
  EXPECT_EQ(read_sidecar((tmp.path() / "none.jpg").string(), sidecar::SidecarNaming::Stem, 1).error(),
            "no XMP sidecar");
  sync_write(xmp, "<not xmp");
  const auto broken = read_sidecar(original.string(), sidecar::SidecarNaming::Stem, 1);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with(xmp.string() + ": ")) << broken.error();
}

TEST(SyncCheck, TheListingSparesTheDisk) {
  Listing listing;
  listing.record("/card/DCIM", {{"IMG_1.JPG", Seen::File}}, true);
  const catalog::Catalog catalog;
  // Absent from a plain listing: missing without a disk question.
  EXPECT_EQ(check_photo(sync_photo(1, "/card/DCIM/IMG_2.JPG"), sidecar::SidecarNaming::Stem, catalog, listing),
            Check::Missing);
  EXPECT_EQ(listing.disk_asks(), 0u);
  // Another case of a listed name: confirmed on disk (and not there).
  EXPECT_EQ(check_photo(sync_photo(2, "/card/DCIM/img_1.jpg"), sidecar::SidecarNaming::Stem, catalog, listing),
            Check::Missing);
  EXPECT_EQ(listing.disk_asks(), 1u);
}

TEST(SyncCheck, ProgressSaturatesAndChecksFollowPairOrder) {
  SyncProgress progress;
  progress.scan.done = std::numeric_limits<std::uint64_t>::max();
  progress.done = 5;
  progress.scan.total = 3;
  progress.total = 4;
  EXPECT_EQ(progress.counts(), (std::pair<std::uint64_t, std::uint64_t>{std::numeric_limits<std::uint64_t>::max(), 7}));
  Listing listing;
  listing.record("/f", {{"0.jpg", Seen::File}}, true);
  const catalog::Catalog catalog;
  std::vector<PhotoAndNaming> pairs;
  for (PhotoId id = 0; id < 40; ++id) {
    pairs.emplace_back(catalog::model::PhotoPtr::make(sync_photo(id, "/f/" + std::to_string(id % 2) + ".jpg")),
                       sidecar::SidecarNaming::Stem);
  }
  SyncProgress fresh;
  const auto checks = check_photos(pairs, catalog, listing, fresh);
  ASSERT_EQ(checks.size(), 40u);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i], i % 2 == 0 ? Check::Unchanged : Check::Missing) << i;
  }
  EXPECT_EQ(fresh.done.load(), 40u);
  SyncProgress cancelled;
  cancelled.scan.cancel->store(true);
  for (const Check c : check_photos(pairs, catalog, listing, cancelled)) EXPECT_EQ(c, Check::Unchanged);
}

// A session with file access whose photos are the given files, with the
// facts a probe records.
struct SyncFixture {
  testing::TempDir tmp;
  Session session = Session::with_fs(Session{});
  fs::path folder = tmp.path() / "trip";

  void add(PhotoId id, const fs::path& path, bool local = false) {
    auto probed = (*import::session_probe_hook(session))(path.string());
    ASSERT_TRUE(probed) << path;
    Photo photo = sync_photo(id, path.string());
    photo.content_hash = probed->content_hash;
    photo.file_size = probed->file_size;
    photo.width = probed->width;
    photo.height = probed->height;
    photo.local = local;
    ASSERT_TRUE(session.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))})));
  }
};

TEST(SyncScan, RefusesBadFoldersBeforeScanning) {
  SyncFixture f;
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {{"  ", "missing `path`"},
               {"/", "choose a folder, not the whole startup disk"},
               {"/nowhere", "/nowhere: no photo in the library was imported from it"}};
  for (const auto& c : cases) {
    auto scanned = scan(f.session, c.path, false);
    ASSERT_FALSE(scanned) << c.path;
    EXPECT_EQ(scanned.error().display(), c.error);
  }
}

TEST(SyncScan, FindsNewMovedMissingAndDuplicateFiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  SyncFixture f;
  const fs::path jpegs = data / "images" / "jpeg";
  fs::create_directories(f.folder / "day");
  fs::copy_file(jpegs / "ljt_testimgint.jpg", f.folder / "a.jpg");
  fs::copy_file(jpegs / "ljt_monkey12.jpg", f.folder / "b.jpg");
  fs::copy_file(jpegs / "flower.png.im_q85_444.jpg", f.folder / "c.jpg");
  fs::copy_file(jpegs / "flower.png.im_q85_420.jpg", f.folder / "local.jpg");
  f.add(1, f.folder / "a.jpg");
  f.add(2, f.folder / "b.jpg");
  f.add(3, f.folder / "c.jpg");
  f.add(4, f.folder / "local.jpg", true);
  // b renamed into a subfolder, c deleted, a copied (a duplicate), one new.
  fs::rename(f.folder / "b.jpg", f.folder / "day" / "b2.jpg");
  fs::remove(f.folder / "c.jpg");
  fs::copy_file(f.folder / "a.jpg", f.folder / "day" / "a-copy.jpg");
  fs::copy_file(jpegs / "mei_Apple_iPhone_4.jpg", f.folder / "day" / "new.jpg");
  auto changes = scan(f.session, f.folder.string(), false);
  ASSERT_TRUE(changes) << changes.error().display();
  std::vector<std::string> fresh;
  for (const auto& c : changes->new_files) fresh.push_back(c.path);
  EXPECT_EQ(fresh, (std::vector<std::string>{(f.folder / "day" / "new.jpg").string(), (f.folder / "local.jpg").string()}));
  EXPECT_EQ(changes->duplicates, 1u);
  EXPECT_EQ(changes->moved, (std::vector<FolderMoved>{{2, (f.folder / "b.jpg").string(),
                                                       (f.folder / "day" / "b2.jpg").string()}}));
  EXPECT_EQ(changes->missing, (std::vector<FolderPhoto>{{3, (f.folder / "c.jpg").string()}}));
  EXPECT_FALSE(changes->offline);
  const auto json = to_json(*changes);
  ASSERT_TRUE(json.find("moved") && json.find("moved")->if_array());
  EXPECT_EQ(json.find("moved")->if_array()->size(), 1u);

  // Applying: relink and remove, one undo step that undo reverts.
  SyncOptions options;
  options.import_new = false;
  options.remove_missing = true;
  auto report = synchronize(f.session, std::move(*changes), options);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->relinked, 1u);
  EXPECT_EQ(report->removed, 1u);
  EXPECT_TRUE(report->failed.empty());
  ASSERT_EQ(f.session.undo.size(), 1u);
  EXPECT_EQ(f.session.undo.back().label, "Synchronize Folder");
  EXPECT_EQ(*f.session.catalog.photo(2)->source.path(), (f.folder / "day" / "b2.jpg").string());
  EXPECT_TRUE(f.session.catalog.photo(3)->deleted);
  ASSERT_TRUE(f.session.undo_step());
  EXPECT_EQ(*f.session.catalog.photo(2)->source.path(), (f.folder / "b.jpg").string());
  EXPECT_FALSE(f.session.catalog.photo(3)->deleted);

  // A folder renamed away is offline.
  fs::rename(f.folder, f.tmp.path() / "elsewhere");
  auto offline = scan(f.session, f.folder.string(), false);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().display(), offline_message(f.folder.string()));
}

TEST(SyncScan, LookAlikesWithoutHashesAreNotMoved) {
  SyncFixture f;
  Session& s = f.session;
  for (PhotoId id : {1, 2}) {
    Photo photo = sync_photo(id, (f.folder / ("gone" + std::to_string(id) + ".jpg")).string());
    photo.file_size = 100;
    ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))})));
  }
  fs::create_directories(f.folder);
  auto changes = scan(s, f.folder.string(), false);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->missing.size(), 2u);
  EXPECT_TRUE(changes->moved.empty());
}

TEST(SyncApply, StepsAfterAnotherLibraryOpenedAreDropped) {
  Session s;
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(sync_photo(1, "/gone/1.jpg"))})));
  FolderChanges changes;
  changes.path = "/gone";
  changes.missing = {{1, "/gone/1.jpg"}};
  SyncOptions options;
  options.remove_missing = true;
  auto job = SyncJob::start(s, changes, options);
  ASSERT_TRUE(job);
  std::vector<SyncStep> steps;
  SyncProgress progress;
  SyncWork::run(std::move(job->work), progress, [&steps](SyncStep step) {
    steps.push_back(std::move(step));
    return true;
  });
  ASSERT_EQ(steps.size(), 1u);
  s.library_token = std::make_shared<const LibraryToken>();
  job->commit.apply(s, std::move(steps[0]));
  job->commit.apply(s, SyncStep(steps::Remove{{1}}));
  const auto report = std::move(job->commit).finish(s);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].second, "another library was opened: the rest of the synchronize was dropped");
  EXPECT_FALSE(s.catalog.photo(1)->deleted);
  EXPECT_TRUE(s.undo.empty());
  changes.offline = true;
  auto offline = SyncJob::start(s, changes, options);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().display(), offline_message("/gone"));
}

TEST(SyncApply, WorkOnAThreadOfItsOwnSendsStepsOverAChannel) {
  Session s;
  FolderChanges changes;
  changes.path = "/gone";
  for (PhotoId id = 1; id <= 3; ++id) {
    const std::string path = "/gone/" + std::to_string(id) + ".jpg";
    ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(sync_photo(id, path))})));
    changes.missing.push_back({id, path});
  }
  changes.moved.push_back({1, "/gone/1.jpg", "/nowhere/1.jpg"});
  SyncOptions options;
  options.remove_missing = true;
  auto job = SyncJob::start(s, std::move(changes), options);
  ASSERT_TRUE(job);
  Channel<SyncStep> channel;
  SyncProgress progress;
  std::thread worker([&channel, &progress, work = std::move(job->work)]() mutable {
    SyncWork::run(std::move(work), progress, [&channel](SyncStep step) { return channel.send(std::move(step)); });
    channel.close();
  });
  while (auto step = channel.receive()) job->commit.apply(s, std::move(*step));
  worker.join();
  EXPECT_EQ(progress.counts(), (std::pair<std::uint64_t, std::uint64_t>{4, 4}));
  const auto report = std::move(job->commit).finish(s);
  // The moved file is not there: no relink; the three go to Recently Deleted.
  EXPECT_EQ(report.relinked, 0u);
  EXPECT_EQ(report.removed, 3u);
  ASSERT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.undo.back().label, "Synchronize Folder");
  // A receiver that went away refuses further steps.
  Channel<int> gone;
  gone.drop_receiver();
  EXPECT_FALSE(gone.send(1));
}

}  // namespace
}  // namespace osprane::engine::sync
