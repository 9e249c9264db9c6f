#include "preview/disk.h"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/shared_data.h"
#include "preview/testing/images.h"

namespace osprane::preview {
namespace {

namespace fs = std::filesystem;
using testing::ramp;

const Hash128 kKey = *Hash128::parse("ab0123456789abcdef0123456789abcd");
const Hash128 kOther = *Hash128::parse("cd0123456789abcdef0123456789abcd");

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Captures warnings of the test's duration.
struct Warnings {
  std::vector<std::string> seen;
  base::LogSink previous;
  Warnings() {
    previous = base::set_log_sink(
        [this](base::LogLevel, std::string_view target, std::string_view m) {
          seen.push_back(std::string(target) + ": " + std::string(m));
        },
        base::LogLevel::Warn);
  }
  ~Warnings() { base::set_log_sink(previous); }
};

TEST(DiskCache, NamesAndCacheFileTest) {
  DiskCache cache("/c", 0);
  EXPECT_EQ(cache.named(kKey, "qvthumb"), fs::path("/c/ab/ab0123456789abcdef0123456789abcd.qvthumb"));
  EXPECT_EQ(DiskCache::key_of("/c/ab/AB0123456789ABCDEF0123456789ABCD.jpg"), kKey);
  EXPECT_EQ(DiskCache::key_of("/c/ab/notes.qvthumb"), std::nullopt);
  const std::string name = "ab0123456789abcdef0123456789abcd";
  struct Case {
    std::string folder, file;
    bool accepted;
  };
  const Case cases[] = {
      {"ab", name + ".qvthumb", true},
      {"ab", name + ".jpg", true},
      {"ab", name + ".tmpThreadId42", true},
      {"ab", "aB" + name.substr(2) + ".qvthumb", false},
      {"ab", name.substr(0, 31) + "A.qvthumb", false},
      {"cd", name + ".qvthumb", false},
      {"ab", name + ".tmp", false},
      {"ab", name + ".tmp-1", false},
      {"ab", name + ".qvthumb.x", false},
      {"ab", name + "0.qvthumb", false},
      {"AB", name + ".qvthumb", false},
      {"abc", name + ".qvthumb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DiskCache::is_cache_file(c.folder, c.file), c.accepted) << c.folder << "/" << c.file;
}

TEST(DiskCache, FirstPutMakesTheFolderTaggedAndReadsBack) {
  osprane::testing::TempDir dir;
  const fs::path root = dir.path() / "thumbs";
  DiskCache cache(root, 1 << 30);
  EXPECT_EQ(cache.get(kKey), std::nullopt);  // no shard folder: a miss without a read
  EXPECT_FALSE(fs::exists(root));
  const RgbaImage image = ramp(97, 61);
  cache.put(kKey, image);
  EXPECT_EQ(read_text(root / "CACHEDIR.TAG"), CACHE_TAG);
  ASSERT_TRUE(fs::is_regular_file(cache.named(kKey, "qvthumb")));
  EXPECT_EQ(cache.size(), fs::file_size(cache.named(kKey, "qvthumb")));
  auto back = cache.get(kKey);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 97u);
  EXPECT_EQ(back->height, 61u);
  EXPECT_LE(testing::max_difference(*back, image), 12);
  EXPECT_EQ(back->pixels[0][3], 255);  // alpha is not stored
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.misses(), 1u);
  EXPECT_EQ(cache.writes(), 1u);
  EXPECT_FALSE(cache.needs_tidying());
}

TEST(DiskCache, ImagesThatCannotBeEncodedAreNotWritten) {
  osprane::testing::TempDir dir;
  DiskCache cache(dir.path() / "t", 1 << 30);
  cache.put(kKey, RgbaImage{{}, 0, 10});
  EXPECT_EQ(DiskCache::encode_jpeg(RgbaImage{raster::PixelList<raster::Rgba8>(70000), 70000, 1}), std::nullopt);
  EXPECT_FALSE(fs::exists(dir.path() / "t"));
}

TEST(DiskCache, OlderNamingIsReadAndMoved) {
  osprane::testing::TempDir dir;
  DiskCache cache(dir.path(), 1 << 30);
  const auto jpeg = DiskCache::encode_jpeg(ramp(16, 16)).value();
  write_bytes(cache.named(kKey, "jpg"), std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  ASSERT_TRUE(cache.get(kKey).has_value());
  EXPECT_FALSE(fs::exists(cache.named(kKey, "jpg")));
  EXPECT_TRUE(fs::exists(cache.named(kKey, "qvthumb")));
}

TEST(DiskCache, UnreadableFileIsDroppedWithOneWarning) {
  osprane::testing::TempDir dir;
  DiskCache cache(dir.path(), 1 << 30);
  write_bytes(cache.named(kKey, "qvthumb"), "not a jpeg at all");
  Warnings warnings;
  EXPECT_EQ(cache.get(kKey), std::nullopt);
  EXPECT_FALSE(fs::exists(cache.named(kKey, "qvthumb")));
  EXPECT_EQ(cache.get(kKey), std::nullopt);
  ASSERT_EQ(warnings.seen.size(), 1u);
  EXPECT_EQ(warnings.seen[0],
            "osprane_preview::disk: preview cache: dropping unreadable " + cache.named(kKey, "qvthumb").string());
}

TEST(DiskCache, OldFilesGetTheirTimeRefreshedOnRead) {
  osprane::testing::TempDir dir;
  DiskCache cache(dir.path(), 1 << 30);
  cache.put(kKey, ramp(8, 8));
  const fs::path p = cache.named(kKey, "qvthumb");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(p, old);
  ASSERT_TRUE(cache.get(kKey).has_value());
  EXPECT_GT(fs::last_write_time(p), old + std::chrono::hours(24 * 29));
  // A file read within the week keeps its time.
  const auto recent = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(p, recent);
  ASSERT_TRUE(cache.get(kKey).has_value());
  EXPECT_EQ(fs::last_write_time(p), recent);
}

TEST(DiskCache, SizeIsKeptAcrossReplacingWrites) {
  osprane::testing::TempDir dir;
  DiskCache cache(dir.path(), 1 << 30);
  write_bytes(cache.named(kKey, "qvthumb"), std::string(1000, 'x'));
  write_bytes(cache.named(kOther, "qvthumb"), std::string(30, 'y'));
  EXPECT_EQ(cache.size(), 1030u);
  cache.put(kKey, ramp(8, 8));
  const auto written = fs::file_size(cache.named(kKey, "qvthumb"));
  ASSERT_LT(written, 1000u);
  EXPECT_EQ(cache.size(), 1030u - 1000u + written);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(cache.scan().empty());
}

TEST(DiskCache, PruneTargetIsFourFifthsOfTheBudget) {
  EXPECT_EQ(DiskCache::prune_target(1000), 800u);
  EXPECT_EQ(DiskCache::prune_target(1004), 800u);
  EXPECT_EQ(DiskCache::prune_target(1005), 804u);
}

TEST(DiskCache, PruneDeletesUnreadFilesFirstThenTheOldest) {
  osprane::testing::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  DiskCache cache(dir.path(), 1 << 30);
  // A real thumbnail read since the cache object was made, modified last
  // year, and unread files of various ages.
  cache.put(kKey, ramp(8, 8));
  ASSERT_TRUE(cache.get(kKey).has_value());
  const fs::path read_file = cache.named(kKey, "qvthumb");
  const auto read_length = fs::file_size(read_file);
  fs::last_write_time(read_file, now - std::chrono::hours(24 * 365));
  std::vector<fs::path> unread;
  for (int i = 0; i < 4; ++i) {
    Hash128 k = kOther;
    k.lo += static_cast<std::uint64_t>(i);
    unread.push_back(cache.named(k, "qvthumb"));
    write_bytes(unread.back(), std::string(100, 'z'));
    fs::last_write_time(unread.back(), now - std::chrono::hours(24 * (4 - i)));  // 0 is the oldest
  }
  // Budget for the read file and two more, at four fifths.
  cache.set_budget((read_length + 200) * 5 / 4 + 4);
  cache.prune();
  EXPECT_FALSE(fs::exists(unread[0]));
  EXPECT_FALSE(fs::exists(unread[1]));
  EXPECT_TRUE(fs::exists(unread[2]));
  EXPECT_TRUE(fs::exists(unread[3]));
  EXPECT_TRUE(fs::exists(read_file));
  EXPECT_EQ(cache.size(), read_length + 200);
  // A write past the budget prunes on its own.
  cache.set_budget(read_length + 150);
  cache.put(kKey, ramp(8, 8));
  EXPECT_LE(cache.size(), DiskCache::prune_target(read_length + 150));
}

TEST(DiskCache, TakeOverOfOlderFolders) {
  osprane::testing::TempDir dir;
  {
    DiskCache missing(dir.path() / "none", 0);
    EXPECT_FALSE(missing.needs_tidying());
  }
  const std::string jpeg = [] {
    auto b = DiskCache::encode_jpeg(ramp(8, 8)).value();
    return std::string(b.begin(), b.end());
  }();
  // key.jpg beside key.qvthumb: the jpg goes, nothing moves; another jpg moves.
  const fs::path root = dir.path() / "old";
  DiskCache cache(root, 1 << 30);
  write_bytes(cache.named(kKey, "jpg"), jpeg);
  write_bytes(cache.named(kKey, "qvthumb"), jpeg);
  write_bytes(cache.named(kOther, "jpg"), jpeg);
  EXPECT_TRUE(cache.needs_tidying());
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  EXPECT_EQ(cache.take_over_old(nullptr, [&](std::size_t a, std::size_t b) { reports.emplace_back(a, b); }), 1u);
  EXPECT_FALSE(fs::exists(cache.named(kKey, "jpg")));
  EXPECT_TRUE(fs::exists(cache.named(kOther, "qvthumb")));
  EXPECT_EQ(reports.back(), (std::pair<std::size_t, std::size_t>{2, 2}));
  EXPECT_TRUE(fs::exists(root / ".osprane-thumbs"));
  EXPECT_EQ(read_text(root / "CACHEDIR.TAG"), CACHE_TAG);
  EXPECT_FALSE(cache.needs_tidying());

  // A user's file at the top: the marker but no tag.
  const fs::path mixed = dir.path() / "mixed";
  DiskCache with_notes(mixed, 1 << 30);
  write_bytes(with_notes.named(kKey, "jpg"), jpeg);
  write_bytes(mixed / "notes.txt", "mine");
  EXPECT_EQ(with_notes.take_over_old(nullptr, nullptr), 1u);
  EXPECT_TRUE(fs::exists(mixed / ".osprane-thumbs"));
  EXPECT_FALSE(fs::exists(mixed / "CACHEDIR.TAG"));

  // Stopped half way: neither marker nor tag, still needs tidying.
  const fs::path stopped = dir.path() / "stopped";
  DiskCache halted(stopped, 1 << 30);
  write_bytes(halted.named(kKey, "jpg"), jpeg);
  write_bytes(halted.named(kOther, "jpg"), jpeg);
  int asked = 0;
  const std::size_t moved = halted.take_over_old([&] { return ++asked > 3; }, nullptr);
  EXPECT_EQ(moved, 1u);
  EXPECT_FALSE(fs::exists(stopped / ".osprane-thumbs"));
  EXPECT_FALSE(fs::exists(stopped / "CACHEDIR.TAG"));
  EXPECT_TRUE(halted.needs_tidying());
}

TEST(DiskCache, SymbolicLinksAreNotFollowed) {
  osprane::testing::TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path root = dir.path() / "thumbs";
  fs::create_directories(root);
  fs::create_directory_symlink(elsewhere, root / "ab");
  DiskCache cache(root, 1 << 30);
  cache.put(kKey, ramp(8, 8));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(cache.get(kKey), std::nullopt);
  EXPECT_TRUE(cache.scan().empty());
}

}  // namespace
}  // namespace osprane::preview
