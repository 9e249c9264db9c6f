#include "engine/smart/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "base/testing/shared_data.h"
#include "engine/smart/preview_file.h"

namespace osprane::engine::smart {
namespace {

namespace fs = std::filesystem;
using catalog::model::Photo;
using catalog::model::Source;

Photo file_photo(std::string path, std::uint64_t size, std::optional<std::string> hash = std::nullopt) {
  Photo p = Photo::make(1, Source::file(path), fs::path(path).filename().string(), "JPEG", 10, 10, "2026-01-01");
  p.file_size = size;
  p.content_hash = std::move(hash);
  return p;
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::uint8_t> valid_preview() {
  raster::Image<raster::Rgb> image;
  image.width = 8;
  image.height = 8;
  image.pixels.resize(64);
  for (auto& px : image.pixels) px = raster::Rgb{0.5f, 0.25f, 0.125f};
  auto bytes = encode(image, std::nullopt);
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(SmartPreviewNames, HashThePhotoNotItsPlace) {
  const std::string a = file_name(file_photo("/a/x.jpg", 100, "abc"));
  EXPECT_EQ(a.size(), 37u);
  EXPECT_TRUE(a.ends_with(".qvsp"));
  EXPECT_TRUE(std::all_of(a.begin(), a.begin() + 32, [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  // With a content hash the name survives a move.
  EXPECT_EQ(file_name(file_photo("/b/y.jpg", 999, "abc")), a);
  // Without one it follows the path and the size.
  const std::string plain = file_name(file_photo("/a/x.jpg", 100));
  EXPECT_NE(plain, a);
  EXPECT_NE(file_name(file_photo("/a/z.jpg", 100)), plain);
  EXPECT_NE(file_name(file_photo("/a/x.jpg", 101)), plain);
  Photo demo = Photo::make(2, Source::demo(3), "demo", "JPEG", 10, 10, "2026-01-01");
  EXPECT_NE(file_name(demo), plain);
  EXPECT_EQ(sharded_file_path("/sp", demo), fs::path("/sp") / file_name(demo).substr(0, 2) / file_name(demo));
}

TEST(SmartPreviewNames, ExistingPathPrefersTheShardThenTheFlatFile) {
  testing::TempDir dir;
  const Photo photo = file_photo("/a/x.jpg", 1);
  const fs::path sharded = sharded_file_path(dir.path(), photo);
  const fs::path flat = dir.path() / file_name(photo);
  EXPECT_EQ(existing_file_path(dir.path(), sharded), sharded);
  write_text(flat, "x");
  EXPECT_EQ(existing_file_path(dir.path(), sharded), flat);
  fs::create_directory(sharded.parent_path());
  write_text(sharded, "x");
  EXPECT_EQ(existing_file_path(dir.path(), sharded), sharded);
}

TEST(SmartPreviewFolder, ListsBothLayoutsAndNothingElse) {
  testing::TempDir dir;
  const fs::path& d = dir.path();
  const std::string hex = "3f0123456789abcdef0123456789abcd";
  fs::create_directory(d / "3f");
  fs::create_directory(d / "3F");
  fs::create_directory(d / "ab");
  write_text(d / "3f" / (hex + ".qvsp"), "x");                         // listed
  write_text(d / "3F" / ("3F" + hex.substr(2) + ".qvsp"), "x");        // upper-case shard: no
  write_text(d / "3f" / "short.qvsp", "x");                            // wrong length: no
  write_text(d / "ab" / (hex + ".qvsp"), "x");                         // other shard's prefix: no
  write_text(d / "3f" / ("3f0123456789ABCDEF0123456789abcd.qvsp"), "x");  // upper-case digits: no
  write_text(d / "anything.qvsp", "x");                                // flat, any name: listed
  write_text(d / "notes.txt", "x");
  fs::create_symlink(d / "anything.qvsp", d / "link.qvsp");            // links: no
  fs::create_symlink(d / "3f", d / "4a");
  std::set<fs::path> got;
  for (const auto& p : files(d)) got.insert(p);
  EXPECT_EQ(got, (std::set<fs::path>{d / "3f" / (hex + ".qvsp"), d / "anything.qvsp"}));
  EXPECT_TRUE(files(d / "missing").empty());

  const std::vector<fs::path> paths{d / "anything.qvsp", d / "3f" / (hex + ".qvsp"), d / "gone.qvsp"};
  EXPECT_EQ(stats(paths), (Stats{3, 2}));
}

TEST(SmartPreviewFolder, MigrationMovesIntoShardsKeepsValidTargetsAndCanDiscard) {
  testing::TempDir dir;
  const fs::path from = dir.path() / "old";
  const fs::path to = dir.path() / "new";
  fs::create_directory(from);
  fs::create_directory(to);
  const std::string a = "aa0123456789abcdef0123456789abcd.qvsp";
  const std::string b = "bb0123456789abcdef0123456789abcd.qvsp";
  const auto preview = valid_preview();
  write_bytes(from / a, preview);
  write_text(from / b, "old b");
  write_text(from / "Legacy.qvsp", "legacy");
  // The new folder already holds a valid preview of b.
  fs::create_directory(to / "bb");
  write_bytes(to / "bb" / b, preview);

  auto left = migrate(from, to, Existing::Leave);
  EXPECT_EQ(left.handled, 0u);
  EXPECT_EQ(files(from).size(), 3u);

  auto moved = migrate(from, to, Existing::Move);
  EXPECT_EQ(moved.handled, 3u);
  EXPECT_TRUE(moved.errors.empty());
  EXPECT_TRUE(files(from).empty());
  EXPECT_TRUE(is_valid(to / "aa" / a));
  EXPECT_TRUE(is_valid(to / "bb" / b));  // the target was kept, the old copy dropped
  EXPECT_TRUE(fs::exists(to / "Legacy.qvsp"));

  write_text(from / a, "again");
  auto discarded = migrate(from, to, Existing::Discard);
  EXPECT_EQ(discarded.handled, 1u);
  EXPECT_FALSE(fs::exists(from / a));
  EXPECT_TRUE(is_valid(to / "aa" / a));
}

TEST(SmartPreviewFolder, MigrationReportsEachFailingFileAndGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  testing::TempDir dir;
  const fs::path from = dir.path() / "old";
  const fs::path to = dir.path() / "new";
  fs::create_directory(from);
  fs::create_directory(to);
  write_text(from / "cc0123456789abcdef0123456789abcd.qvsp", "c");
  write_text(from / "flat.qvsp", "f");
  ::chmod(to.c_str(), 0555);
  auto moved = migrate(from, to, Existing::Move);
  ::chmod(to.c_str(), 0755);
  EXPECT_EQ(moved.handled, 0u);
  ASSERT_EQ(moved.errors.size(), 2u);
  for (const auto& e : moved.errors) EXPECT_TRUE(e.starts_with(from.string() + "/")) << e;
  EXPECT_EQ(files(from).size(), 2u);
}

TEST(SmartPreviewFolder, ExistingChoicesAreExactWords) {
  EXPECT_EQ(parse_existing("move"), Existing::Move);
  EXPECT_EQ(parse_existing("leave"), Existing::Leave);
  EXPECT_EQ(parse_existing("discard"), Existing::Discard);
  EXPECT_EQ(parse_existing("Move"), std::nullopt);
  EXPECT_EQ(parse_existing(""), std::nullopt);
}

TEST(SmartPreviewFolder, WriteCheckCreatesOneLevelAndRefusesPlantedLinks) {
  testing::TempDir dir;
  const fs::path& d = dir.path();
  EXPECT_EQ(check_writable(d), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 0) << "the probe is removed";

  EXPECT_EQ(check_writable(d / "made"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(d / "made"));

  EXPECT_EQ(check_writable(d / "no" / "such"),
            (d / "no" / "such").string() + " is not available — reconnect the drive or choose another folder");

  // A link planted under the probe's name is refused, and what it points
  // at stays untouched.
  const fs::path shared = d / "shared";
  fs::create_directory(shared);
  write_text(d / "victim", "keep me");
  fs::create_symlink(d / "victim", shared / (".osprane-write-test-" + std::to_string(::getpid())));
  const auto refused = check_writable(shared);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with(shared.string() + " is not writable (is the drive full or read-only?): "))
      << *refused;
  std::ifstream victim(d / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");

  if (::geteuid() != 0) {
    const fs::path locked = d / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    const auto cannot = check_writable(locked);
    const auto cannot_create = check_writable(locked / "sub");
    ::chmod(locked.c_str(), 0755);
    ASSERT_TRUE(cannot.has_value());
    EXPECT_TRUE(cannot->starts_with(locked.string() + " is not writable")) << *cannot;
    ASSERT_TRUE(cannot_create.has_value());
    EXPECT_TRUE(cannot_create->starts_with("can't create " + (locked / "sub").string() + ": ")) << *cannot_create;
  }
}

TEST(SmartPreviewFolder, LookMarkerNeedsBothVersions) {
  testing::TempDir dir;
  struct Case {
    const char* text;
    bool checked;
  } cases[] = {
      {"9 2\n", true},   {"10 2", true},     {"9 3", true},       {"+9 2", true},  {"  9\t2 extra", true},
      {"9", false},      {"8 5", false},     {"9 two", false},    {"9 1", false},  {"", false},
      {"-9 2", false},   {"9 +", false},     {"\xff 9 2", false}, {"9.0 2", false},
  };
  EXPECT_FALSE(look_checked(dir.path()));
  for (const auto& c : cases) {
    write_text(dir.path() / "look-version", c.text);
    EXPECT_EQ(look_checked(dir.path()), c.checked) << c.text;
  }
  ASSERT_EQ(mark_look_checked(dir.path()), std::nullopt);
  std::ifstream in(dir.path() / "look-version");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "9 2\n");
  EXPECT_TRUE(look_checked(dir.path()));
  const auto failed = mark_look_checked(dir.path() / "missing");
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->starts_with((dir.path() / "missing" / "look-version").string() + ": ")) << *failed;
}

}  // namespace
}  // namespace osprane::engine::smart
