#include "engine/originals/original_guard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/testing/shared_data.h"
#include "engine/originals/export_services.h"
#include "engine/session.h"

namespace osprane::engine::originals {
namespace {

namespace fs = std::filesystem;
using catalog::model::Photo;
using catalog::model::PhotoPtr;
using catalog::model::Source;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

void add_photo(Session& session, catalog::model::PhotoId id, Source source, std::string name) {
  auto photo = Photo::make(id, std::move(source), name, "JPEG", 10, 10, "2026-01-01");
  ASSERT_TRUE(session.catalog.apply(catalog::Op(catalog::ops::AddPhoto{PhotoPtr::make(std::move(photo))})));
}

// A library with two originals and the sidecars of the first: a plain file
// with both sidecar forms, and an original kept as a link of another name
// to a file in another folder.
struct Library {
  testing::TempDir dir;
  fs::path photos = dir.path() / "photos";
  fs::path elsewhere = dir.path() / "elsewhere";
  Session session;
  Library() {
    fs::create_directory(photos);
    fs::create_directory(elsewhere);
    touch(photos / "IMG_1.JPG");
    touch(photos / "IMG_1.xmp");
    touch(photos / "IMG_1.JPG.xmp");
    touch(elsewhere / "target.jpg");
    fs::create_symlink(elsewhere / "target.jpg", photos / "linked.jpg");
    add_photo(session, 1, Source::file((photos / "IMG_1.JPG").string()), "IMG_1.JPG");
    add_photo(session, 2, Source::file((photos / "linked.jpg").string()), "linked.jpg");
    add_photo(session, 3, Source::demo(1), "demo.jpg");
  }
};

std::string refused_as(const fs::path& target, std::string_view what) {
  return refusal(target, what);
}

TEST(OriginalGuard, RefusesOriginalsAndSidecarsByIdentityNotByName) {
  Library lib;
  const fs::path& photos = lib.photos;
  const fs::path alias = lib.dir.path() / "alias";
  fs::create_directory_symlink(photos, alias);
  fs::create_directory(lib.elsewhere / "copy");
  fs::create_hard_link(photos / "IMG_1.JPG", lib.elsewhere / "copy" / "img_1.jpg");
  touch(lib.elsewhere / "IMG_1.JPG");
  fs::create_symlink(photos / "IMG_1.xmp", lib.elsewhere / "points-at-sidecar");

  const OriginalGuard guard = original_guard(lib.session);
  struct Case {
    const char* what;
    fs::path target;
    std::optional<std::string> answer;
  } cases[] = {
      {"the original", photos / "IMG_1.JPG", refused_as(photos / "IMG_1.JPG", "the original of IMG_1.JPG")},
      {"through a linked folder", alias / "IMG_1.JPG", refused_as(alias / "IMG_1.JPG", "the original of IMG_1.JPG")},
      {"a hard link in another folder and letter case", lib.elsewhere / "copy" / "img_1.jpg",
       refused_as(lib.elsewhere / "copy" / "img_1.jpg", "the original of IMG_1.JPG")},
      {"the sidecar with the extension replaced", photos / "IMG_1.xmp",
       refused_as(photos / "IMG_1.xmp", "the XMP sidecar of IMG_1.JPG")},
      {"the sidecar with .xmp appended", photos / "IMG_1.JPG.xmp",
       refused_as(photos / "IMG_1.JPG.xmp", "the XMP sidecar of IMG_1.JPG")},
      {"a link to the sidecar", lib.elsewhere / "points-at-sidecar",
       refused_as(lib.elsewhere / "points-at-sidecar", "the XMP sidecar of IMG_1.JPG")},
      {"the file an original links to", lib.elsewhere / "target.jpg",
       refused_as(lib.elsewhere / "target.jpg", "the original of linked.jpg")},
      {"the same name elsewhere", lib.elsewhere / "IMG_1.JPG", std::nullopt},
      {"the same name in lower case, not there", photos / "img_1.jpg", std::nullopt},
      {"a file that does not exist yet", photos / "IMG_1.tif", std::nullopt},
      {"a sidecar not written yet", photos / "linked.xmp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(guard.check(c.target), c.answer) << c.what;
  for (const auto& c : cases) EXPECT_EQ(check_write_target(lib.session, c.target), c.answer) << c.what;
}

TEST(OriginalGuard, AddingForgetsTheLinksFoundSoFar) {
  Library lib;
  OriginalGuard guard;
  guard.add(lib.photos / "IMG_1.JPG", "IMG_1.JPG");
  EXPECT_EQ(guard.check(lib.elsewhere / "target.jpg"), std::nullopt);
  guard.add(lib.photos / "linked.jpg", "linked.jpg");
  EXPECT_TRUE(guard.check(lib.elsewhere / "target.jpg").has_value());
  // Roots and empty paths add nothing; a demo photo protects nothing.
  OriginalGuard empty;
  empty.add("/", "root");
  empty.add("", "nothing");
  EXPECT_TRUE(empty.by_name().empty());
  Session demo_only;
  add_photo(demo_only, 1, Source::demo(2), "demo.jpg");
  EXPECT_TRUE(original_guard(demo_only).by_name().empty());
}

TEST(OriginalGuard, KeysAreLowerCaseFileNames) {
  OriginalGuard guard;
  guard.add("/p/Ärger.NEF", "Ärger.NEF");
  std::vector<std::string> keys;
  for (const auto& [key, entries] : guard.by_name()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ärger.nef", "ärger.nef.xmp", "ärger.xmp"}));
  EXPECT_EQ(guard.by_name().at("ärger.xmp").front().first, fs::path("/p/Ärger.xmp"));
}

TEST(OriginalGuard, ConcurrentFirstChecksAgree) {
  Library lib;
  const OriginalGuard guard = original_guard(lib.session);
  std::vector<std::optional<std::string>> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = guard.check(lib.elsewhere / "target.jpg"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_TRUE(a.has_value());
}

TEST(OriginalGuard, AfterExportSpeaksOnlyWhenPhotosWasAskedFor) {
  Session session;
  EXPECT_EQ(after_export(session, false, "Trip"), std::nullopt);
  EXPECT_EQ(after_export(session, true, " Trip "),
            "Apple Photos isn't connected in this session (it is in the desktop app and osprane-cli)");
}

}  // namespace
}  // namespace osprane::engine::originals
