// Folders on disk renamed, moved and created with their undo, photos moved
// into a folder, and Local photos added to the library.
#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/shared_data.h"
#include "engine/folder_on_disk.h"
#include "engine/session.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::model::Photo;
using catalog::model::PhotoId;
namespace ops = catalog::ops;

json::Value browse_params(const std::string& text) { return *json::parse(text); }

void browse_write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void browse_add(Session& s, PhotoId id, const fs::path& path, bool local = false,
                std::optional<PhotoId> copy_of = std::nullopt) {
  Photo photo = Photo::make(id, catalog::model::Source::file(path.string()), path.filename().string(), "JPEG", 10, 10,
                            "2024-01-01T00:00:00");
  photo.local = local;
  photo.copy_of = copy_of;
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))})));
}

std::string browse_error(Session& s, std::string_view id, const std::string& params) {
  auto r = s.execute(id, browse_params(params));
  return r ? std::string("ok") : r.error().display();
}

std::string browse_q(const fs::path& path) { return json::print(json::Value(path.string())); }
std::string browse_q(const std::string& text) { return json::print(json::Value(text)); }

TEST(DiskFolders, RenameRelinksAndUndoRenamesBack) {
  testing::TempDir tmp;
  const fs::path trip = tmp.path() / "Trip";
  browse_write(trip / "day" / "IMG_1.jpg", "one");
  browse_write(trip / "IMG_1.xmp", "sidecar");
  Session s;
  browse_add(s, 1, trip / "day" / "IMG_1.jpg");
  browse_add(s, 2, tmp.path() / "Tripod" / "IMG_2.jpg");
  s.browse = view::Browse{trip.string(), true};
  auto r = s.execute("folder.rename", browse_params(R"({"path":)" + browse_q(trip.string() + "/") + R"(,"name":" Holiday "})"));
  ASSERT_TRUE(r) << r.error().display();
  const fs::path holiday = tmp.path() / "Holiday";
  EXPECT_EQ(*r, browse_params(R"({"path":)" + browse_q(holiday) + R"(,"relinked":1})"));
  EXPECT_TRUE(fs::exists(holiday / "day" / "IMG_1.jpg"));
  EXPECT_TRUE(fs::exists(holiday / "IMG_1.xmp"));
  EXPECT_EQ(*s.catalog.photo(1)->source.path(), (holiday / "day" / "IMG_1.jpg").string());
  EXPECT_EQ(*s.catalog.photo(2)->source.path(), (tmp.path() / "Tripod" / "IMG_2.jpg").string());
  EXPECT_EQ(s.browse->path, holiday.string());
  EXPECT_EQ(s.undo.back().label, "Rename Folder to \u201cHoliday\u201d");
  // Undo is refused while the old name is taken again.
  fs::create_directory(trip);
  auto undone = s.execute("edit.undo", {});
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().display(), "can't move the folder back: " + trip.string() + " already exists");
  fs::remove(trip);
  ASSERT_TRUE(s.execute("edit.undo", {}));
  EXPECT_TRUE(fs::exists(trip / "day" / "IMG_1.jpg"));
  EXPECT_FALSE(fs::exists(holiday));
  EXPECT_EQ(*s.catalog.photo(1)->source.path(), (trip / "day" / "IMG_1.jpg").string());
  EXPECT_EQ(s.browse->path, trip.string());
  ASSERT_TRUE(s.execute("edit.redo", {}));
  EXPECT_TRUE(fs::exists(holiday / "day" / "IMG_1.jpg"));
}

TEST(DiskFolders, Refusals) {
  testing::TempDir tmp;
  const fs::path a = tmp.path() / "A";
  fs::create_directories(a / "inner");
  fs::create_directories(tmp.path() / "B");
  Session s;
  struct Case {
    const char* id;
    std::string params;
    std::string error;
  } cases[] = {
      {"folder.rename", R"({"name":"x"})", "missing path"},
      {"folder.rename", R"({"path":)" + browse_q(a) + R"(,"name":"a/b"})", "give a folder name (no slashes)"},
      {"folder.rename", R"({"path":)" + browse_q(a) + R"(,"name":".."})", "give a folder name (no slashes)"},
      {"folder.rename", R"({"path":)" + browse_q(a) + R"(,"name":"A"})", (tmp.path() / "A").string() + " already exists"},
      {"folder.rename", R"({"path":)" + browse_q(a) + R"(,"name":"B"})", (tmp.path() / "B").string() + " already exists"},
      {"folder.rename", R"({"path":)" + browse_q(tmp.path() / "none") + R"(,"name":"C"})",
       (tmp.path() / "none").string() + " is not a folder"},
      {"folder.move", R"({"path":)" + browse_q(a) + R"(,"into":)" + browse_q(a / "inner") + "}",
       "a folder can't move into itself"},
      {"folder.move", R"({"path":)" + browse_q(a) + "}", "missing into"},
      {"folder.move", R"({"path":"/","into":"/tmp"})", "bad path"},
      {"folder.create", R"({"parent":)" + browse_q(a) + R"(,"name":"inner"})",
       (a / "inner").string() + " already exists: choose another name"},
      {"folder.create", R"({"parent":)" + browse_q(a / "none") + R"(,"name":"x"})",
       (a / "none").string() + " is not a folder (offline, moved or deleted?)"},
      {"folder.create", R"({"name":"x"})", "missing parent"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browse_error(s, c.id, c.params), "invalid parameters for `" + std::string(c.id) + "`: " + c.error)
        << c.params;
  }
  EXPECT_TRUE(s.undo.empty());
  EXPECT_TRUE(fs::is_directory(a / "inner"));
}

TEST(DiskFolders, MoveCreatesTheDestinationAndCreateUndoNeedsAnEmptyFolder) {
  testing::TempDir tmp;
  const fs::path a = tmp.path() / "A";
  fs::create_directories(a);
  Session s;
  auto moved = s.execute("folder.move",
                         browse_params(R"({"path":)" + browse_q(a) + R"(,"into":)" + browse_q(tmp.path() / "x" / "y") + "}"));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(*moved, browse_params(R"({"path":)" + browse_q(tmp.path() / "x" / "y" / "A") + R"(,"relinked":0})"));
  EXPECT_EQ(s.undo.back().label, "Move Folder \u201cA\u201d");
  auto made = s.execute("folder.create", browse_params(R"({"parent":)" + browse_q(tmp.path()) + R"(,"name":"New"})"));
  ASSERT_TRUE(made);
  EXPECT_EQ(s.undo.back().label, "Create Folder \u201cNew\u201d");
  browse_write(tmp.path() / "New" / ".hidden", "x");
  auto undone = s.execute("edit.undo", {});
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().display(), "can't move the folder back: " + (tmp.path() / "New").string() + " is not empty");
  fs::remove(tmp.path() / "New" / ".hidden");
  ASSERT_TRUE(s.execute("edit.undo", {}));
  EXPECT_FALSE(fs::exists(tmp.path() / "New"));
  ASSERT_TRUE(s.execute("edit.undo", {}));
  EXPECT_TRUE(fs::is_directory(a));
}

TEST(DiskFolders, RenameOnDiskNeverReplaces) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "a");
  fs::create_directories(tmp.path() / "b");
  browse_write(tmp.path() / "b" / "keep", "x");
  const auto refused = rename_folder_on_disk((tmp.path() / "a").string(), (tmp.path() / "b").string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::exists(tmp.path() / "b" / "keep"));
  // A change of letter case alone goes through a temporary name.
  ASSERT_TRUE(rename_folder_on_disk((tmp.path() / "a").string(), (tmp.path() / "A").string()));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "A"));
  EXPECT_FALSE(fs::exists(tmp.path() / "a"));
}

TEST(MoveToFolder, CopiesFollowTheirMasterAndTakenNamesRefuseTheWholeMove) {
  testing::TempDir tmp;
  browse_write(tmp.path() / "x" / "IMG_1.jpg", "one");
  browse_write(tmp.path() / "x" / "IMG_1.xmp", "sidecar");
  browse_write(tmp.path() / "y" / "IMG_1.jpg", "other one");
  browse_write(tmp.path() / "y" / "IMG_3.jpg", "three");
  browse_write(tmp.path() / "z" / "local.jpg", "local");
  fs::create_directories(tmp.path() / "dest");
  Session s;
  browse_add(s, 1, tmp.path() / "x" / "IMG_1.jpg");
  browse_add(s, 2, tmp.path() / "x" / "IMG_1.jpg", false, 1);
  browse_add(s, 3, tmp.path() / "y" / "IMG_1.jpg");
  browse_add(s, 4, tmp.path() / "z" / "local.jpg", true);
  browse_add(s, 5, tmp.path() / "gone" / "IMG_5.jpg");
  browse_add(s, 6, tmp.path() / "dest" / "IMG_6.jpg");
  browse_write(tmp.path() / "dest" / "IMG_6.jpg", "six");
  const std::string dest = tmp.path().string() + "/dest";
  const std::string q = browse_q(dest);
  struct Case {
    std::string ids;
    std::string error;
  } cases[] = {
      {"[1,3]", "IMG_1.jpg already in " + dest + ": nothing was moved. Rename the photo first or choose another folder"},
      {"[1,4]", "local.jpg is not in the library (Local): add it first"},
      {"[1,5]", (tmp.path() / "gone" / "IMG_5.jpg").string() + " is missing or offline: find it first (Find Missing Photos)"},
      {"[99]", "no photo 99"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browse_error(s, "photo.moveToFolder", R"({"folder":)" + q + R"(,"ids":)" + c.ids + "}"),
              "invalid parameters for `photo.moveToFolder`: " + c.error)
        << c.ids;
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "x" / "IMG_1.jpg"));
  auto none = s.execute("photo.moveToFolder", browse_params(R"({"folder":)" + q + R"(,"ids":[6]})"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, browse_params(R"({"moved":0,"folder":)" + q + "}"));
  EXPECT_TRUE(s.undo.empty());
  auto moved = s.execute("photo.moveToFolder", browse_params(R"({"folder":)" + browse_q(dest + "//") + R"(,"ids":[1,2]})"));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(*moved, browse_params(R"({"moved":1,"folder":)" + q + "}"));
  EXPECT_EQ(s.undo.back().label, "Move 2 Photos to \u201cdest\u201d");
  EXPECT_TRUE(fs::exists(tmp.path() / "dest" / "IMG_1.jpg"));
  EXPECT_TRUE(fs::exists(tmp.path() / "dest" / "IMG_1.xmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "x" / "IMG_1.jpg"));
  EXPECT_EQ(*s.catalog.photo(2)->source.path(), (tmp.path() / "dest" / "IMG_1.jpg").string());
  ASSERT_TRUE(s.execute("edit.undo", {}));
  EXPECT_TRUE(fs::exists(tmp.path() / "x" / "IMG_1.jpg"));
  EXPECT_EQ(*s.catalog.photo(2)->source.path(), (tmp.path() / "x" / "IMG_1.jpg").string());
}

TEST(LocalPhotos, AddToLibraryTakesOnlyLocalOnes) {
  Session s;
  browse_add(s, 1, "/b/1.jpg", true);
  browse_add(s, 2, "/b/2.jpg");
  auto added = s.execute("photo.addToLibrary", browse_params(R"({"ids":[1,2,9]})"));
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, browse_params(R"({"added":1})"));
  EXPECT_FALSE(s.catalog.photo(1)->local);
  EXPECT_EQ(s.undo.back().label, "Add to My Photos");
  added = s.execute("photo.addToLibrary", browse_params(R"({"ids":[2]})"));
  EXPECT_EQ(*added, browse_params(R"({"added":0})"));
  EXPECT_EQ(s.undo.size(), 1u);
  ASSERT_TRUE(s.execute("edit.undo", {}));
  EXPECT_TRUE(s.catalog.photo(1)->local);
}

}  // namespace
}  // namespace osprane::engine
