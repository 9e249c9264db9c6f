#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "engine/import/job.h"
#include "engine/walk/walk.h"

namespace osprane::engine::walk {
namespace {

namespace fs = std::filesystem;

// A temporary tree with files made by relative path.
class WalkTree {
 public:
  const fs::path& root() const { return dir_.path(); }
  void file(const fs::path& relative) {
    fs::create_directories((root() / relative).parent_path());
    std::ofstream(root() / relative) << "x";
  }

 private:
  osprane::testing::TempDir dir_;
};

// Every kind of entry a card or share holds, as each reader of the one
// walk reports it: the folder walk follows links for their kind, the
// import's listing (read by folder synchronisation) keeps links apart and
// counts pipes as files; both collect the same files.
TEST(OneWalk, EachObserverSeesTheEntriesItsCallerExpects) {
  WalkTree tree;
  const fs::path root = tree.root();
  tree.file("a.jpg");
  tree.file(".hidden.jpg");
  tree.file("sub/b.jpg");
  fs::create_directory(root / ".dot");
  fs::create_symlink(root / "a.jpg", root / "to-file.jpg");
  fs::create_directory_symlink(root / "sub", root / "to-folder");
  fs::create_symlink(root / "gone.jpg", root / "broken.jpg");
  fs::create_symlink(root / "a.jpg", root / ".hidden-link.jpg");
  ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0644), 0);

  std::map<std::string, EntryKind> folder_walk;
  const Observer observer = [&](const fs::path& folder, const std::vector<Entry>& entries, bool cut) {
    EXPECT_FALSE(cut);
    if (folder != root) return;
    for (const Entry& e : entries) folder_walk[e.name] = e.kind;
  };
  const Filter jpegs = [](const fs::path& p) { return lower_extension(p) == "jpg"; };
  const Walked walked = walk(root, std::nullopt, kImportDepth, kImportEntries, &observer, jpegs);
  EXPECT_EQ(folder_walk, (std::map<std::string, EntryKind>{{"a.jpg", EntryKind::File},
                                                           {".hidden.jpg", EntryKind::File},
                                                           {"sub", EntryKind::Folder},
                                                           {".dot", EntryKind::Folder},
                                                           {"to-file.jpg", EntryKind::File},
                                                           {"to-folder", EntryKind::Folder},
                                                           {"broken.jpg", EntryKind::File},
                                                           {".hidden-link.jpg", EntryKind::Other},
                                                           {"pipe.jpg", EntryKind::Other}}));
  // A link to a folder is entered (once) under its own name.
  const std::vector<fs::path> files = {root / "a.jpg",       root / "broken.jpg",  root / "pipe.jpg",
                                       root / "sub/b.jpg",   root / "to-file.jpg", root / "to-folder/b.jpg"};
  EXPECT_EQ(walked.files, files);
  EXPECT_EQ(walked.examined, 11u);

  std::map<std::string, EntryKind> listing;
  const import::ListingCallback callback = [&](const fs::path& folder, const std::vector<import::ListedEntry>& entries,
                                               bool complete) {
    EXPECT_TRUE(complete);
    if (folder != root) return;
    for (const auto& e : entries) listing[e.path.filename().string()] = e.kind;
  };
  const std::vector<std::string> chosen = {root.string()};
  const import::Expansion expansion =
      import::expand_noting(chosen, std::nullopt, import::kWalkLevels, import::kWalkEntries, &callback);
  EXPECT_EQ(listing, (std::map<std::string, EntryKind>{{"a.jpg", EntryKind::File},
                                                       {".hidden.jpg", EntryKind::File},
                                                       {"sub", EntryKind::Folder},
                                                       {".dot", EntryKind::Folder},
                                                       {"to-file.jpg", EntryKind::Other},
                                                       {"to-folder", EntryKind::Other},
                                                       {"broken.jpg", EntryKind::Other},
                                                       {".hidden-link.jpg", EntryKind::Other},
                                                       {"pipe.jpg", EntryKind::File}}));
  std::vector<std::string> as_text;
  for (const fs::path& p : files) as_text.push_back(p.string());
  EXPECT_EQ(expansion.paths, as_text);
  EXPECT_FALSE(expansion.truncated);
}

TEST(OneWalk, TheEntryLimitCutsTheListingAndTheExcludedTreeIsNotRead) {
  WalkTree tree;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "Skip/d.jpg", "Skip/e.jpg"}) tree.file(name);
  std::vector<std::pair<fs::path, FolderEnd>> ends;
  const FolderObserver observer = [&](const fs::path& folder, const std::vector<SeenEntry>&, FolderEnd end) {
    ends.emplace_back(folder, end);
  };
  const Walked cut = walk_folders(tree.root(), std::nullopt, kImportDepth, 2, &observer, nullptr);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.examined, 2u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].second.cut);
  EXPECT_FALSE(ends[0].second.complete());

  ends.clear();
  const Walked skipped = walk_folders(tree.root(), tree.root() / "Skip", kImportDepth, kImportEntries, &observer, nullptr);
  EXPECT_FALSE(skipped.truncated);
  EXPECT_EQ(skipped.files.size(), 3u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].second.complete());
}

}  // namespace
}  // namespace osprane::engine::walk
