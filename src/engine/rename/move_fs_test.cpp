// Moves that never replace: on the real file system (links, no links, a
// file system without the no-replace rename, a second volume) and on the
// fake (a volume that ignores letter case).
#include "engine/rename/move_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "base/testing/shared_data.h"
#include "engine/testing/fake_move_fs.h"

namespace osprane::engine::rename {
namespace {

using fixtures::FakeMoveFs;

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Variant {
  const char* name;
  RealFsHooks hooks;
};

std::vector<Variant> variants() {
  RealFsHooks no_links;
  no_links.no_links = true;
  RealFsHooks old_fs;
  old_fs.no_links = true;
  old_fs.no_rename_noreplace = true;
  return {{"links", {}}, {"no links", no_links}, {"no links, no no-replace rename", old_fs}};
}

TEST(RealFsMoves, NeverReplaceAnExistingFileOrLink) {
  for (const Variant& v : variants()) {
    testing::TempDir dir;
    RealFs fs(v.hooks);
    const fs::path a = dir.path() / "a.jpg";
    const fs::path b = dir.path() / "b.jpg";
    const fs::path dangling = dir.path() / "dangling.jpg";
    write(a, "AAA");
    write(b, "BBB");
    ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
    for (const fs::path& target : {b, dangling}) {
      auto moved = fs.rename_no_replace(a, target);
      ASSERT_FALSE(moved) << v.name;
      EXPECT_EQ(moved.error().kind, FsErrorKind::AlreadyExists);
      EXPECT_EQ(moved.error().message, path_text(target) + " already exists");
    }
    EXPECT_EQ(read(a), "AAA");
    EXPECT_EQ(read(b), "BBB");
    auto moved = fs.rename_no_replace(a, dir.path() / "c.jpg");
    ASSERT_TRUE(moved) << v.name << ": " << moved.error().message;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b.jpg", "c.jpg", "dangling.jpg"}));
    EXPECT_EQ(read(dir.path() / "c.jpg"), "AAA");
  }
}

// A file that appears between the existence check and the move is never
// replaced, with links and without. Only a file system that cannot refuse
// a rename by itself leaves the narrow window the check-then-rename has.
TEST(RealFsMoves, IntruderAfterTheCheckIsNeverReplaced) {
  for (const Variant& v : variants()) {
    if (v.hooks.no_rename_noreplace) continue;
    testing::TempDir dir;
    RealFsHooks hooks = v.hooks;
    const fs::path target = dir.path() / "new.jpg";
    hooks.before_move = [&](const fs::path& to) {
      if (to == target) write(to, "INTRUDER");
    };
    RealFs fs(hooks);
    const fs::path a = dir.path() / "a.jpg";
    write(a, "ORIGINAL");
    auto moved = fs.rename_no_replace(a, target);
    ASSERT_FALSE(moved) << v.name;
    EXPECT_EQ(moved.error().kind, FsErrorKind::AlreadyExists) << v.name;
    EXPECT_EQ(read(target), "INTRUDER") << v.name;
    EXPECT_EQ(read(a), "ORIGINAL") << v.name;
    // The copy's final move meets the same refusal and leaves no partial copy.
    std::remove(target.c_str());
    auto copied = fs.copy_no_replace(a, target);
    ASSERT_FALSE(copied) << v.name;
    EXPECT_EQ(read(target), "INTRUDER");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.jpg", "new.jpg"})) << v.name;
  }
}

TEST(RealFsMoves, CopyUsesAFreeTemporaryNameAndKeepsNoneBehind) {
  testing::TempDir dir;
  RealFs fs;
  const fs::path a = dir.path() / "a.jpg";
  write(a, std::string(3 * kVerifyChunk + 17, 'x'));
  const std::string leftover = ".b.jpg.qv-partial-" + std::to_string(::getpid()) + "-0";
  write(dir.path() / leftover, "crash");
  ASSERT_TRUE(fs.copy_no_replace(a, dir.path() / "b.jpg"));
  EXPECT_EQ(read(dir.path() / "b.jpg"), read(a));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{leftover, "a.jpg", "b.jpg"}));
  auto again = fs.copy_no_replace(a, dir.path() / "b.jpg");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, FsErrorKind::AlreadyExists);
}

// A move between the disk and a memory file system copies, verifies, and
// only then removes the original; a copy that differs is removed instead.
TEST(RealFsMoves, AcrossVolumes) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm on this machine";
  testing::TempDir disk;
  const fs::path shm = fs::path("/dev/shm") / ("osprane-move-" + std::to_string(::getpid()));
  fs::create_directories(shm);
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(::stat(disk.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(shm.c_str(), &b), 0);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(shm);
    GTEST_SKIP() << "the temporary folder and /dev/shm are one volume here";
  }
  const std::string bytes(2 * kVerifyChunk + 5, 'q');
  const fs::path from = disk.path() / "photo.jpg";
  write(from, bytes);
  {
    RealFsHooks hooks;
    hooks.after_copy = [](const fs::path& copy) {
      std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(kVerifyChunk + 3));
      f.put('!');
    };
    RealFs corrupting(hooks);
    auto moved = corrupting.rename_no_replace(from, shm / "photo.jpg");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message,
              "the copy at " + path_text(shm / "photo.jpg") + " did not match the original; the original was kept");
    EXPECT_EQ(read(from), bytes);
    EXPECT_TRUE(names_in(shm).empty());
  }
  RealFs fs;
  auto moved = fs.rename_no_replace(from, shm / "photo.jpg");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_FALSE(fs.exists(from));
  EXPECT_EQ(read(shm / "photo.jpg"), bytes);
  EXPECT_EQ(names_in(shm), (std::vector<std::string>{"photo.jpg"}));
  fs::remove_all(shm);
}

TEST(RealFsMoves, QueriesOfTheSeam) {
  testing::TempDir dir;
  RealFs fs;
  write(dir.path() / "x.xmp", "");
  write(dir.path() / "IMG_1.CR3", "raw");
  write(dir.path() / "IMG_1.xmp", "<x/>");
  EXPECT_TRUE(fs.listed(dir.path() / "x.xmp"));
  EXPECT_FALSE(fs.listed(dir.path() / "x.XMP"));
  EXPECT_TRUE(fs.listed(dir.path() / "missing-folder" / "x.XMP"));
  EXPECT_FALSE(fs.same_file(dir.path() / "X.xmp", dir.path() / "x.XMP"));
  EXPECT_TRUE(fs.same_file(dir.path() / "none", dir.path() / "none"));
  EXPECT_EQ(fs.stem_sibling(dir.path() / "IMG_1.xmp"), std::optional<std::string>("IMG_1.CR3"));
  EXPECT_EQ(fs.stem_sibling(dir.path() / "IMG_1.CR3.xmp"), std::nullopt);
  auto empty = fs.packet_version(dir.path() / "x.xmp");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len, 0u);
  EXPECT_EQ(empty->hash, preview::hash_bytes(std::string_view()));
  auto packet = fs.packet_version(dir.path() / "IMG_1.xmp");
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (PacketVersion{preview::hash_bytes(std::string_view("<x/>")), 4}));
  EXPECT_FALSE(fs.packet_version(dir.path() / "none"));
}

TEST(FakeMoves, RespellingOnAVolumeThatIgnoresCase) {
  FakeMoveFs insensitive({.case_insensitive = true});
  insensitive.put("/c/img_1.cr3", "raw");
  EXPECT_TRUE(is_respelling(insensitive, "/c/img_1.cr3", "/c/IMG_1.cr3"));
  ASSERT_TRUE(move_one(insensitive, "/c/img_1.cr3", "/c/IMG_1.cr3"));
  EXPECT_EQ(insensitive.files(), (std::map<std::string, std::string>{{"/c/IMG_1.cr3", "raw"}}));

  FakeMoveFs sensitive;
  sensitive.put("/c/img_1.cr3", "raw");
  EXPECT_FALSE(is_respelling(sensitive, "/c/img_1.cr3", "/c/IMG_1.cr3"));
  ASSERT_TRUE(move_one(sensitive, "/c/img_1.cr3", "/c/IMG_1.cr3"));
  EXPECT_EQ(sensitive.files(), (std::map<std::string, std::string>{{"/c/IMG_1.cr3", "raw"}}));
}

TEST(FakeMoves, RespellingStuckOnTheTemporaryName) {
  FakeMoveFs fs({.case_insensitive = true, .no_links = true});
  fs.put("/c/a.jpg", "A");
  // Calls 0 to 2 (link, no-replace rename, rename) reach the temporary
  // name; every call after them fails.
  fs.fail_when = [](std::uint64_t n, const char*) { return n >= 3; };
  auto moved = move_one(fs, "/c/a.jpg", "/c/A.jpg");
  ASSERT_FALSE(moved);
  const std::string temporary = "/c/.qv-rename-" + std::to_string(::getpid()) + "-0";
  EXPECT_TRUE(moved.error().message.ends_with("): it is now " + temporary)) << moved.error().message;
  EXPECT_EQ(fs.bytes(temporary), std::optional<std::string>("A"));
}

TEST(FakeMoves, SecondDeviceCopiesVerifiesAndRemoves) {
  FakeMoveFs fs({.second_device = {"/card/"}});
  fs.put("/disk/a.jpg", "A");
  ASSERT_TRUE(fs.rename_no_replace("/disk/a.jpg", "/card/a.jpg"));
  EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"/card/a.jpg", "A"}}));
  fs.corrupt_copies = true;
  auto back = fs.rename_no_replace("/card/a.jpg", "/disk/a.jpg");
  ASSERT_FALSE(back);
  EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"/card/a.jpg", "A"}}));
}

// The copy's folder is flushed after its final rename and before the
// original goes; a flush that fails keeps the original and no copy.
TEST(FakeMoves, AcrossVolumesTheFolderIsFlushedFirst) {
  FakeMoveFs fs({.second_device = {"/card/"}});
  fs.put("/disk/a.jpg", "A");
  std::vector<std::string> calls;
  fs.fail_when = [&](std::uint64_t, const char* call) {
    calls.emplace_back(call);
    return false;
  };
  ASSERT_TRUE(fs.rename_no_replace("/disk/a.jpg", "/card/a.jpg"));
  const auto flushed = std::find(calls.begin(), calls.end(), "sync_folder");
  ASSERT_NE(flushed, calls.end());
  EXPECT_EQ(calls.back(), "unlink");
  EXPECT_LT(flushed - calls.begin(), static_cast<std::ptrdiff_t>(calls.size()) - 1);

  FakeMoveFs failing({.second_device = {"/card/"}});
  failing.put("/disk/a.jpg", "A");
  failing.fail_when = [](std::uint64_t, const char* call) { return std::string_view(call) == "sync_folder"; };
  ASSERT_FALSE(failing.rename_no_replace("/disk/a.jpg", "/card/a.jpg"));
  EXPECT_EQ(failing.files(), (std::map<std::string, std::string>{{"/disk/a.jpg", "A"}}));
}

TEST(FakeMoves, OriginalThatCannotBeRemovedStays) {
  for (bool cross : {false, true}) {
    FakeMoveFs fs({.second_device = {"/card/"}});
    fs.put("/disk/a.jpg", "A");
    fs.fail_when = [](std::uint64_t, const char* call) { return std::string_view(call) == "unlink"; };
    const std::string to = cross ? "/card/a.jpg" : "/disk/b.jpg";
    ASSERT_FALSE(fs.rename_no_replace("/disk/a.jpg", to));
    fs.fail_when = nullptr;
    // The clean-up of the new name failed as well, so only the original
    // is certain; it is never lost.
    EXPECT_EQ(fs.bytes("/disk/a.jpg"), std::optional<std::string>("A"));
  }
}

}  // namespace
}  // namespace osprane::engine::rename
