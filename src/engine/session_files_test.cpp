// Renaming photo files from the session: real files with their sidecars,
// collisions, undo and redo that move files back, intruders, and random
// failures of the file system.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/testing/shared_data.h"
#include "engine/rename/templates.h"
#include "engine/session.h"
#include "engine/testing/fake_move_fs.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

namespace fs = std::filesystem;
namespace ops = catalog::ops;
using catalog::Op;
using fixtures::FakeMoveFs;

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// name → sha256 of every file in the folder, by the outside tool.
std::map<std::string, std::string> sha256_of(const fs::path& folder) {
  int status = 0;
  const std::string out =
      testing::run_command("cd '" + folder.string() + "' && sha256sum -- * .[!.]* 2>/dev/null", &status);
  std::map<std::string, std::string> sums;
  std::istringstream lines(out);
  std::string hash;
  std::string name;
  while (lines >> hash >> name) sums[name] = hash;
  return sums;
}

void add_file_photo(Session& s, PhotoId id, const fs::path& path, std::string_view captured) {
  auto photo = catalog::model::Photo::make(id, catalog::model::Source::file(path.string()), path.filename().string(),
                                           "JPEG", 10, 10, "2026-01-01T00:00:00");
  photo.captured = std::string(captured);
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))})));
  // The rename commands need a selection even when given ids.
  s.selection.ids.push_back(id);
  s.selection.active = id;
}

std::string path_of(const Session& s, PhotoId id) { return *s.catalog.photo(id)->source.path(); }

json::Value rename_params(std::string_view text) { return *json::parse(text); }

TEST(SessionRename, IntoCollidingNamesWithSidecarsThenUndoAndRedo) {
  OSPRANE_REQUIRE_TOOL("sha256sum");
  testing::TempDir dir;
  const fs::path d = dir.path();
  write(d / "IMG_1.jpg", "photo one");
  write(d / "IMG_1.xmp", "sidecar one");
  write(d / "IMG_2.jpg", "photo two");
  write(d / "IMG_2.jpg.xmp", "sidecar two");
  write(d / "IMG_3.jpg", "photo three");
  write(d / "IMG_3.XMP", "sidecar three");
  write(d / "20240203_001.jpg", "already here");
  write(d / "20240203_002.jpg", "also here");
  write(d / "20240203_002.jpg.xmp", "its sidecar");
  Session s;
  add_file_photo(s, 1, d / "IMG_1.jpg", "2024-02-03T10:00:00");
  add_file_photo(s, 2, d / "IMG_2.jpg", "2024-02-03T11:00:00");
  add_file_photo(s, 3, d / "IMG_3.jpg", "2024-02-03T12:00:00");
  const auto before = sha256_of(d);
  ASSERT_EQ(before.size(), 9u);

  auto renamed = s.execute("photo.rename", rename_params(R"({"template":"{date}_{seq:3}","ids":[1,2,3]})"));
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(*renamed->find("renamed")->as_u64(), 3u);
  const auto after = sha256_of(d);
  std::map<std::string, std::string> expected = {
      {"20240203_001.jpg", before.at("20240203_001.jpg")},
      {"20240203_002.jpg", before.at("20240203_002.jpg")},
      {"20240203_002.jpg.xmp", before.at("20240203_002.jpg.xmp")},
      {"20240203_001-1.jpg", before.at("IMG_1.jpg")},
      {"20240203_001-1.xmp", before.at("IMG_1.xmp")},
      {"20240203_002-1.jpg", before.at("IMG_2.jpg")},
      {"20240203_002-1.jpg.xmp", before.at("IMG_2.jpg.xmp")},
      {"20240203_003.jpg", before.at("IMG_3.jpg")},
      {"20240203_003.XMP", before.at("IMG_3.XMP")},
  };
  EXPECT_EQ(after, expected);
  EXPECT_EQ(path_of(s, 1), (d / "20240203_001-1.jpg").string());
  EXPECT_EQ(s.catalog.photo(3)->file_name, "20240203_003.jpg");
  ASSERT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.undo.back().label, "Rename 3 Photos");

  auto undone = s.execute("edit.undo", json::Value::object());
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(sha256_of(d), before);
  EXPECT_EQ(path_of(s, 2), (d / "IMG_2.jpg").string());
  auto redone = s.execute("edit.redo", json::Value::object());
  ASSERT_TRUE(redone) << redone.error().display();
  EXPECT_EQ(sha256_of(d), expected);
  EXPECT_EQ(path_of(s, 2), (d / "20240203_002-1.jpg").string());
}

// A file that turns up at a planned name between the check and the move
// is never replaced: the batch is moved back and the catalog unchanged.
TEST(SessionRename, IntruderBetweenCheckAndMove) {
  for (bool links : {true, false}) {
    testing::TempDir dir;
    const fs::path d = dir.path();
    write(d / "a.jpg", "A");
    write(d / "b.jpg", "B");
    write(d / "b.xmp", "B sidecar");
    Session s;
    add_file_photo(s, 1, d / "a.jpg", "2024-01-01T00:00:00");
    add_file_photo(s, 2, d / "b.jpg", "2024-01-01T00:00:00");
    rename::RealFsHooks hooks;
    hooks.no_links = !links;
    hooks.before_move = [&](const fs::path& to) {
      if (to.filename() == "x-2.jpg") write(to, "INTRUDER");
    };
    s.move_fs = std::make_shared<rename::RealFs>(hooks);
    auto renamed = s.execute("photo.rename", rename_params(R"({"template":"x-{seq}","ids":[1,2]})"));
    ASSERT_FALSE(renamed);
    // The system refused the move over the intruder.
    EXPECT_EQ(renamed.error().display(), "rename " + (d / "b.jpg").string() + ": File exists (os error 17)");
    std::map<std::string, std::string> expected = {
        {"a.jpg", "A"}, {"b.jpg", "B"}, {"b.xmp", "B sidecar"}, {"x-2.jpg", "INTRUDER"}};
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(d)) {
      std::ifstream in(entry.path(), std::ios::binary);
      found[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(found, expected) << (links ? "links" : "no links");
    EXPECT_EQ(path_of(s, 1), (d / "a.jpg").string());
    EXPECT_TRUE(s.undo.empty());
  }
}

TEST(SessionRename, VirtualCopiesFollowTheirOriginal) {
  Session s;
  auto fake = std::make_shared<FakeMoveFs>();
  fake->put("/p/IMG_1.jpg", "1");
  s.move_fs = fake;
  add_file_photo(s, 1, "/p/IMG_1.jpg", "2024-05-06T07:08:09");
  auto copy = *s.catalog.photo(1);
  copy.id = 2;
  copy.copy_of = 1;
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(copy))})));
  auto plans = s.plan_rename({1, 2}, "{date}", 1);
  ASSERT_EQ(plans.size(), 1u);
  auto renamed = s.apply_file_plans(plans, [](std::size_t n) { return "Rename " + std::to_string(n); });
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, 2u);
  EXPECT_EQ(path_of(s, 2), "/p/20240506.jpg");
  EXPECT_EQ(s.undo.back().label, "Rename 2");
  // Nothing left to change: no record, no step.
  EXPECT_EQ(s.apply_file_plans(s.plan_rename({1}, "{date}", 1), [](std::size_t) { return "x"; }).value(), 0u);
  EXPECT_EQ(s.undo.size(), 1u);
}

TEST(SessionRename, UndoAfterFilesWereMovedByHand) {
  Session s;
  auto fake = std::make_shared<FakeMoveFs>();
  fake->put("/p/a.jpg", "A");
  s.move_fs = fake;
  add_file_photo(s, 1, "/p/a.jpg", "2024-05-06T07:08:09");
  ASSERT_TRUE(s.execute("photo.rename", rename_params(R"({"template":"b","ids":[1]})")));
  fake->put("/p/a.jpg", "someone else's");
  auto undone = s.undo_step();
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().display(), "can't move the files back: /p/a.jpg already exists");
  EXPECT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(path_of(s, 1), "/p/b.jpg");
  // An entry that moves nothing never waits for sidecar repairs.
  s.retired_moves.push_back(rename::SidecarMove{"/p/gone.xmp", "/p/a.jpg", {}, false});
  ASSERT_TRUE(s.commit("Rate", Op(ops::SetRating{1, 3})));
  EXPECT_TRUE(s.undo_step());
  // Moving files does: the stuck repair is reported and nothing moves.
  auto blocked = s.undo_step();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "can't move the files back: /p/a.jpg already exists while repairing /p/gone.xmp → /p/a.jpg");
}

// Random failures of any file-system call during a rename of four photos
// with sidecars and blockers, then an undo: no file's bytes are ever lost
// or overwritten, and the catalog points every photo at its bytes.
TEST(SessionRename, RandomFailureSchedulesLoseNothing) {
  std::mt19937_64 random(20261217);
  int succeeded = 0;
  for (int round = 0; round < 400; ++round) {
    Session s;
    auto fake = std::make_shared<FakeMoveFs>(FakeMoveFs::Options{
        .case_insensitive = (round % 3 == 0), .no_links = (round % 4 == 1), .second_device = {}});
    s.move_fs = fake;
    std::map<std::string, std::string> originals;
    for (PhotoId id = 1; id <= 4; ++id) {
      const std::string photo = "/p/IMG_" + std::to_string(id) + ".jpg";
      fake->put(photo, "photo " + std::to_string(id));
      if (id != 2) fake->put("/p/IMG_" + std::to_string(id) + (id == 3 ? ".jpg.xmp" : ".xmp"), "xmp " + std::to_string(id));
      add_file_photo(s, id, photo, "2024-01-01T00:00:00");
    }
    fake->put("/p/n-2.jpg", "blocker");
    fake->put("/p/n-4.xmp", "blocking sidecar");
    for (const auto& [path, bytes] : fake->files()) originals[bytes] = path;

    const double p = std::uniform_real_distribution<double>(0.02, 0.3)(random);
    const std::uint64_t seed = random();
    fake->fail_when = [p, rng = std::mt19937_64(seed)](std::uint64_t, const char*) mutable {
      return std::bernoulli_distribution(p)(rng);
    };
    auto check = [&](const char* step) {
      const auto files = fake->files();
      std::set<std::string> contents;
      for (const auto& [path, bytes] : files) {
        // Anything on disk is one of the original files (or a partial
        // copy the fake never makes): nothing was overwritten.
        ASSERT_TRUE(originals.contains(bytes)) << step << " round " << round << ": " << path << " holds " << bytes;
        contents.insert(bytes);
      }
      for (const auto& [bytes, path] : originals) {
        ASSERT_TRUE(contents.contains(bytes)) << step << " round " << round << ": lost " << path;
      }
      EXPECT_EQ(fake->bytes("/p/n-2.jpg"), std::optional<std::string>("blocker"));
      for (PhotoId id = 1; id <= 4; ++id) {
        EXPECT_EQ(fake->bytes(path_of(s, id)), std::optional<std::string>("photo " + std::to_string(id)))
            << step << " round " << round << ": the catalog lost photo " << id;
      }
    };
    auto renamed = s.execute("photo.rename", rename_params(R"({"template":"n-{seq}","ids":[1,2,3,4]})"));
    if (renamed) ++succeeded;
    check("rename");
    (void)s.undo_step();
    check("undo");
    fake->fail_when = nullptr;
    (void)s.undo_step();
    check("second undo");
  }
  // The schedules reach both outcomes.
  EXPECT_GT(succeeded, 0);
  EXPECT_LT(succeeded, 400);
}

}  // namespace
}  // namespace osprane::engine

namespace osprane::engine {
namespace {

// A kept folder scan is handed to a synchronize only while the folder's
// photos are exactly the ones it saw; taking it always clears it.
TEST(SessionFolderScan, TakenOnlyWhileTheFolderIsUnchanged) {
  struct Case {
    const char* name;
    const char* asked;  // folder asked for, relative to the scanned one
    std::function<void(Session&)> change;
    bool expect_findings;
  };
  const std::vector<Case> cases = {
      {"unchanged", "", [](Session&) {}, true},
      {"same folder, trailing slash", "/", [](Session&) {}, true},
      {"another folder", "/../other", [](Session&) {}, false},
      {"a photo rated since",
       "",
       [](Session& s) { ASSERT_TRUE(s.catalog.apply(Op(ops::SetRating{1, 4}))); },
       false},
      {"a photo added to the folder",
       "",
       [](Session& s) { add_file_photo(s, 3, "/photos/trip/IMG_3.jpg", "2026:01:03 10:00:00"); },
       false},
      {"a photo outside the folder added", "", [](Session& s) { add_file_photo(s, 4, "/elsewhere/IMG_4.jpg", "2026:01:04 10:00:00"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    add_file_photo(s, 1, "/photos/trip/IMG_1.jpg", "2026:01:01 10:00:00");
    add_file_photo(s, 2, "/photos/trip/day2/IMG_2.jpg", "2026:01:02 10:00:00");
    EXPECT_FALSE(s.take_folder_changes("/photos/trip").has_value());

    sync::FolderChanges scan;
    scan.path = "/photos/trip";
    scan.missing.push_back({2, "/photos/trip/day2/IMG_2.jpg"});
    scan.photos = {s.catalog.photo(1), s.catalog.photo(2)};
    s.folder_changes = scan;
    c.change(s);
    const auto taken = s.take_folder_changes(std::string("/photos/trip") + c.asked);
    EXPECT_EQ(taken.has_value(), c.expect_findings);
    if (taken) {
      EXPECT_EQ(taken->missing, scan.missing);
    }
    EXPECT_FALSE(s.folder_changes.has_value());
  }
}

TEST(SessionFolderScan, SameForSyncIgnoresFaceRegionsAndFileName) {
  Session s;
  add_file_photo(s, 1, "/photos/IMG_1.jpg", "2026:01:01 10:00:00");
  const catalog::model::PhotoPtr before = s.catalog.photo(1);
  catalog::model::Photo copy = *before;
  copy.file_name = "renamed.jpg";
  copy.meta.regions.emplace_back();
  EXPECT_TRUE(sync::same_for_sync(before, catalog::model::PhotoPtr::make(copy)));
  copy.meta.title = "A title";
  EXPECT_FALSE(sync::same_for_sync(before, catalog::model::PhotoPtr::make(copy)));
  EXPECT_FALSE(sync::same_for_sync(before, catalog::model::PhotoPtr{}));
}

TEST(SessionFolderScan, FindingsAsJson) {
  sync::FolderChanges scan;
  scan.path = "/photos";
  scan.duplicates = 2;
  scan.moved.push_back({7, "/photos/a.jpg", "/photos/b/a.jpg"});
  const json::Value v = sync::to_json(scan);
  EXPECT_EQ(json::to_text(v),
            R"({"duplicates":2,"metadata":[],"missing":[],"moved":[{"from":"/photos/a.jpg","id":7,"to":"/photos/b/a.jpg"}],"new":[],"offline":false,"path":"/photos","unreadable":[]})");
}

}  // namespace
}  // namespace osprane::engine
