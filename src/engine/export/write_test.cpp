#include "engine/export/write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/export/placement.h"
#include "engine/export/batch.h"

namespace osprane::engine::exporting {
namespace {

namespace fs = std::filesystem;

struct WriteDir {
  fs::path root = fs::temp_directory_path() / ("osprane-exwrite-" + std::to_string(::getpid()));
  WriteDir() { fs::create_directories(root); }
  ~WriteDir() { fs::remove_all(root); }
};

std::string write_slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_no_temp_left(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with(".osprane-")) return false;
  return true;
}

const std::vector<std::uint8_t> kNew{'n', 'e', 'w'};

TEST(ExportWrite, CreatesMissingFoldersAndReplaces) {
  WriteDir dir;
  const fs::path target = dir.root / "a" / "b" / "x.jpg";
  ASSERT_TRUE(write_file(target.string(), kNew).has_value());
  EXPECT_EQ(write_slurp(target), "new");
  ASSERT_TRUE(write_with(target.string(), std::vector<std::uint8_t>{'2'}, true).has_value());
  EXPECT_EQ(write_slurp(target), "2");
  EXPECT_TRUE(write_no_temp_left(dir.root));
  auto refused = write_file((dir.root / "..").string(), kNew);
  ASSERT_FALSE(refused.has_value());
}

TEST(ExportWrite, NewFileNeverReplaces) {
  WriteDir dir;
  const fs::path target = dir.root / "x.jpg";
  std::ofstream(target) << "theirs";
  auto taken = write_new(target.string(), kNew, false);
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(*taken);
  EXPECT_EQ(write_slurp(target), "theirs");
  // A dangling link is something at the name too.
  fs::create_symlink(dir.root / "nowhere", dir.root / "link.jpg");
  EXPECT_EQ(write_new((dir.root / "link.jpg").string(), kNew, true), false);
  EXPECT_EQ(write_new((dir.root / "y.jpg").string(), kNew, true), true);
  EXPECT_EQ(write_slurp(dir.root / "y.jpg"), "new");
  EXPECT_TRUE(write_no_temp_left(dir.root));
}

// A file that appears after placement found the name free (here: created
// by the probe itself, right after answering) survives, and the export
// takes the next free name; under "skip" nothing is written.
TEST(ExportWrite, FileCreatedBetweenPlacementAndRenameSurvives) {
  for (const char* conflict : {"unique", "skip"}) {
    WriteDir dir;
    const std::string folder = dir.root.string();
    const std::string racer = folder + "/IMG.jpg";
    PathExists probe = [&](const std::string& path) {
      const bool there = path_exists(path);
      if (path == racer && !there) std::ofstream(racer) << "appeared";
      return there;
    };
    ExportOptions options;
    options.conflict = *parse_conflict(conflict);
    Placer placer(options, {folder, std::nullopt}, disk_writer(), probe, false, false);
    Exported out;
    out.name = "IMG.jpg";
    out.bytes = kNew;
    ASSERT_TRUE(placer.place(1, "IMG.jpg", std::nullopt, {}, std::move(out)).has_value());
    EXPECT_EQ(write_slurp(racer), "appeared") << conflict;
    const auto& record = placer.results().at(0);
    if (std::string(conflict) == "unique") {
      EXPECT_EQ(*record.find("path"), json::Value(folder + "/IMG-2.jpg"));
      EXPECT_EQ(write_slurp(folder + "/IMG-2.jpg"), "new");
    } else {
      EXPECT_EQ(*record.find("skipped"), json::Value(racer));
      EXPECT_FALSE(path_exists(folder + "/IMG-2.jpg"));
    }
    EXPECT_TRUE(write_no_temp_left(dir.root));
  }
}

}  // namespace
}  // namespace osprane::engine::exporting
