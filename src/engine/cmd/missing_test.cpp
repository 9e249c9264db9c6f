// Missing photos: the listing, relinking one photo, and the search plan
// with its JSON form and commit.
#include "engine/cmd/missing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/testing/shared_data.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"
#include "preview/hash.h"

namespace osprane::engine::cmd::missing {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
namespace ops = catalog::ops;

json::Value missing_params(std::string_view text) { return *json::parse(text); }

void missing_write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

catalog::model::PhotoPtr missing_photo(PhotoId id, const std::string& path, std::uint64_t size,
                                       std::optional<std::string> hash, bool deleted = false,
                                       bool local = false) {
  auto photo = catalog::model::Photo::make(id, catalog::model::Source::file(path), fs::path(path).filename().string(),
                                           "jpeg", 10, 10, "2024-03-31T10:00:00");
  photo.file_size = size;
  photo.content_hash = std::move(hash);
  photo.deleted = deleted;
  photo.local = local;
  return catalog::model::PhotoPtr::make(std::move(photo));
}

void missing_add(Session& s, catalog::model::PhotoPtr photo) {
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{std::move(photo)})));
}

std::string missing_hash(std::string_view bytes) { return preview::hash_bytes(bytes).to_string(); }

TEST(MissingPhotos, StreamedHashEqualsTheWholeFileHash) {
  testing::TempDir tmp;
  std::string big((std::size_t{1} << 20) * 2 + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 7));
  missing_write(tmp.path() / "big.jpg", big);
  EXPECT_EQ(file_content_hash((tmp.path() / "big.jpg").string()), missing_hash(big));
  missing_write(tmp.path() / "empty.jpg", "");
  EXPECT_EQ(file_content_hash((tmp.path() / "empty.jpg").string()), missing_hash(""));
  EXPECT_FALSE(file_content_hash((tmp.path() / "none.jpg").string()));
  EXPECT_FALSE(file_content_hash(tmp.path().string()));
}

TEST(MissingPhotos, RelinkRecordNamesTheFile) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"/a/b/IMG_1.CR3", "IMG_1.CR3"}, {"/", "/"}, {"/a/..", "/a/.."}, {"rel/x.jpg", "x.jpg"},
               {"/a/\xFF.jpg", "\xEF\xBF\xBD.jpg"}};
  for (const auto& c : cases) {
    const Op op = relink_op(7, c.path);
    const auto* relink = std::get_if<ops::Relink>(&op);
    ASSERT_TRUE(relink);
    EXPECT_EQ(relink->id, 7u);
    EXPECT_EQ(relink->file_name, c.name) << c.path;
    EXPECT_EQ(*relink->source.path(), c.path);
    EXPECT_FALSE(relink->format);
  }
}

TEST(MissingPhotos, OnlyEligiblePhotosAreListed) {
  testing::TempDir tmp;
  missing_write(tmp.path() / "here.jpg", "x");
  fs::create_directory(tmp.path() / "folder.jpg");
  fs::create_symlink(tmp.path() / "nowhere.jpg", tmp.path() / "dangling.jpg");
  Session s;
  missing_add(s, missing_photo(1, (tmp.path() / "here.jpg").string(), 1, std::nullopt));
  missing_add(s, missing_photo(2, (tmp.path() / "gone.jpg").string(), 1, std::nullopt));
  missing_add(s, missing_photo(3, (tmp.path() / "folder.jpg").string(), 1, std::nullopt));
  missing_add(s, missing_photo(4, (tmp.path() / "dangling.jpg").string(), 1, std::nullopt));
  missing_add(s, missing_photo(5, (tmp.path() / "gone2.jpg").string(), 1, std::nullopt, true));
  missing_add(s, missing_photo(6, (tmp.path() / "gone3.jpg").string(), 1, std::nullopt, false, true));
  auto listed = s.execute("library.missing", {});
  ASSERT_TRUE(listed);
  const auto expected = json::Value::Array{
      missing_params(R"({"id":2,"path":")" + (tmp.path() / "gone.jpg").string() + "\"}"),
      missing_params(R"({"id":4,"path":")" + (tmp.path() / "dangling.jpg").string() + "\"}")};
  EXPECT_EQ(*listed, json::Value(expected));
  EXPECT_EQ(candidates(s.catalog).size(), 4u);
}

TEST(MissingPhotos, RelinkCommandChecksThenCommitsOneStep) {
  testing::TempDir tmp;
  missing_write(tmp.path() / "new.jpg", "x");
  Session s;
  missing_add(s, missing_photo(1, "/gone/IMG_1.jpg", 1, std::nullopt));
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(
      catalog::model::Photo::make(2, catalog::model::Source::demo(1), "demo", "jpeg", 10, 10, "2024-01-01T00:00:00"))})));
  const std::string file = (tmp.path() / "new.jpg").string();
  struct Case {
    std::string params;
    std::string error;
  } cases[] = {
      {R"({"id":"1","path":")" + file + "\"}", "invalid parameters for `photo.relink`: no photo (give `id`)"},
      {R"({"id":1})", "invalid parameters for `photo.relink`: missing `path`"},
      {R"({"id":1,"path":""})", "invalid parameters for `photo.relink`: cannot make an empty path absolute"},
      {R"({"id":1,"path":")" + tmp.path().string() + "\"}",
       "invalid parameters for `photo.relink`: " + tmp.path().string() + ": no such file"},
      {R"({"id":2,"path":")" + file + "\"}",
       "invalid parameters for `photo.relink`: only photos from files can be relinked"},
      {R"({"id":99,"path":")" + file + "\"}",
       "invalid parameters for `photo.relink`: only photos from files can be relinked"},
  };
  for (const auto& c : cases) {
    auto r = s.execute("photo.relink", missing_params(c.params));
    ASSERT_FALSE(r) << c.params;
    EXPECT_EQ(r.error().display(), c.error) << c.params;
  }
  EXPECT_TRUE(s.undo.empty());
  auto r = s.execute("photo.relink", missing_params(R"({"id":1,"path":")" + file + "\"}"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*s.catalog.photo(1)->source.path(), file);
  EXPECT_EQ(s.catalog.photo(1)->file_name, "new.jpg");
  ASSERT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.undo.back().label, "Relink Photo");
  ASSERT_TRUE(s.execute("edit.undo", {}));
  EXPECT_EQ(*s.catalog.photo(1)->source.path(), "/gone/IMG_1.jpg");
}

TEST(FindPlan, ReadingNeverFailsAndWritingIsStable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({})", R"({"found":[],"missing":0,"ambiguous":[]})"},
      {R"([1,2])", R"({"found":[],"missing":0,"ambiguous":[]})"},
      {R"({"found":{},"ambiguous":"x","missing":-1})", R"({"found":[],"missing":0,"ambiguous":[]})"},
      {R"({"found":[{"id":1,"from":"a","to":"b","by":"content"},{"id":2,"from":"a","to":"b","by":"Content"},
                   {"id":-3,"from":"a","to":"b"},{"id":1.5,"from":"a","to":"b"},{"id":4,"from":"a"},
                   {"id":5,"from":1,"to":"b"},7],"missing":2.0,"extra":true})",
       R"({"found":[{"id":1,"from":"a","to":"b","by":"content"},{"id":2,"from":"a","to":"b","by":"name"}],
           "missing":0,"ambiguous":[]})"},
      {R"({"ambiguous":[{"id":3,"from":"f","candidates":["x",1,null,"y"]},{"id":4,"from":"g","candidates":"x"},
                        {"id":5}],"missing":3})",
       R"({"found":[],"missing":3,"ambiguous":[{"id":3,"from":"f","candidates":["x","y"]},
                                             {"id":4,"from":"g","candidates":[]}]})"},
  };
  for (const auto& c : cases) {
    const auto plan = FindPlan::from_json(missing_params(c.in));
    EXPECT_EQ(plan.to_json(), missing_params(c.out)) << c.in;
    EXPECT_EQ(FindPlan::from_json(plan.to_json()), plan) << c.in;
  }
}

TEST(FindPlan, MatchesByNameThenByContent) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "found";
  missing_write(root / "a" / "IMG_1.JPG", "one");
  missing_write(root / "b" / "renamed.jpg", "two!");
  missing_write(root / "c" / "IMG_3.jpg", "333");
  missing_write(root / "d" / "IMG_3.jpg", "333");
  missing_write(root / "e" / "IMG_4.jpg", "four");
  missing_write(root / "f" / "inuse.jpg", "five!");
  const auto p = [&](const char* rel) { return (root / rel).string(); };
  const std::vector<std::string> walked = {p("a/IMG_1.JPG"), p("b/renamed.jpg"), p("c/IMG_3.jpg"), p("d/IMG_3.jpg"),
                                           p("e/IMG_4.jpg"), p("f/inuse.jpg")};
  const std::vector<FindCandidate> candidates = {
      // Same name in another case, size and hash agree.
      {"/old/img_1.jpg", missing_hash("one"), 1, 3},
      // Renamed: found by size and content.
      {"/old/IMG_2.jpg", missing_hash("two!"), 2, 4},
      // Two same-name files and no hash: ambiguous.
      {"/old/IMG_3.jpg", std::nullopt, 3, 3},
      // A hash that no file has, one same-name file of its size: by name.
      {"/old/IMG_4.jpg", missing_hash("other"), 4, 4},
      // The size rules the same-name file out.
      {"/old/IMG_4.jpg", std::nullopt, 5, 99},
      // A file another photo records is never offered.
      {p("f/inuse.jpg"), std::nullopt, 6, 5},
      {"/old/inuse.jpg", std::nullopt, 7, 5},
  };
  const auto exists = [](const std::string& path) { return !path.starts_with("/old/"); };
  const FindPlan plan = plan_find_in(candidates, walked, exists);
  const std::vector<FoundFile> found = {{1, "/old/img_1.jpg", p("a/IMG_1.JPG"), FoundBy::Name},
                                        {2, "/old/IMG_2.jpg", p("b/renamed.jpg"), FoundBy::Content},
                                        {4, "/old/IMG_4.jpg", p("e/IMG_4.jpg"), FoundBy::Name}};
  EXPECT_EQ(plan.found, found);
  ASSERT_EQ(plan.ambiguous.size(), 1u);
  EXPECT_EQ(plan.ambiguous[0].candidates, (std::vector<std::string>{p("c/IMG_3.jpg"), p("d/IMG_3.jpg")}));
  EXPECT_EQ(plan.missing, 3u);
  // Nothing missing: the empty plan.
  EXPECT_EQ(plan_find_in(candidates, walked, [](const std::string&) { return true; }), FindPlan{});
}

TEST(FindPlan, ALowerIdClaimsAFileFirst) {
  testing::TempDir tmp;
  missing_write(tmp.path() / "x.jpg", "same");
  const std::vector<std::string> walked = {(tmp.path() / "x.jpg").string()};
  const std::vector<FindCandidate> candidates = {{"/old/a/x.jpg", missing_hash("same"), 1, 4},
                                                 {"/old/b/x.jpg", missing_hash("same"), 2, 4}};
  const auto plan = plan_find_in(candidates, walked, [](const std::string&) { return false; });
  ASSERT_EQ(plan.found.size(), 1u);
  EXPECT_EQ(plan.found[0].id, 1u);
  EXPECT_EQ(plan.missing, 1u);
}

TEST(FindPlan, BadTreesEndWithoutHangingOrCrashing) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "card";
  // A FIFO and a link to /dev/zero under a missing photo's name, a link
  // loop, a hidden copy, a name that is not UTF-8 and a file too deep.
  fs::create_directories(root / "a");
  ASSERT_EQ(::mkfifo((root / "a" / "IMG_1.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "a" / "IMG_2.jpg");
  fs::create_directory_symlink(root, root / "a" / "loop");
  missing_write(root / ".hidden" / "IMG_3.jpg", "three");
  missing_write(root / "b" / "IMG_\xFF.jpg", "four");
  fs::path deep = root / "deep";
  for (int level = 0; level < 40; ++level) deep /= "d";
  missing_write(deep / "IMG_5.jpg", "five");
  missing_write(root / "c" / "IMG_6.jpg", "six");
  const std::vector<FindCandidate> candidates = {{"/old/IMG_1.jpg", missing_hash("one"), 1, 0},
                                                 {"/old/IMG_2.jpg", missing_hash("two"), 2, 3},
                                                 {"/old/IMG_3.jpg", std::nullopt, 3, 0},
                                                 {"/old/IMG_\xFF.jpg", std::nullopt, 4, 0},
                                                 {"/old/IMG_5.jpg", std::nullopt, 5, 0},
                                                 {"/old/IMG_6.jpg", missing_hash("six"), 6, 3}};
  auto plan = plan_find_missing(candidates, root.string());
  ASSERT_TRUE(plan);
  std::vector<PhotoId> found;
  for (const auto& f : plan->found) found.push_back(f.id);
  EXPECT_EQ(found, (std::vector<PhotoId>{4, 6}));
  EXPECT_EQ(plan->missing, 4u);
  EXPECT_EQ(plan_find_missing(candidates, (root / "c" / "IMG_6.jpg").string()).error(),
            (root / "c" / "IMG_6.jpg").string() + ": not a folder");
}

TEST(FindPlan, CommitKeepsWhatStillApplies) {
  Session s;
  missing_add(s, missing_photo(1, "/old/1.jpg", 1, std::nullopt));
  missing_add(s, missing_photo(2, "/old/2.jpg", 1, std::nullopt));
  missing_add(s, missing_photo(3, "/now/3.jpg", 1, std::nullopt));
  missing_add(s, missing_photo(4, "/old/4.jpg", 1, std::nullopt));
  FindPlan plan;
  plan.found = {{1, "/old/1.jpg", "/new/1.jpg", FoundBy::Name},
                // Relinked meanwhile: dropped without a word.
                {2, "/elsewhere/2.jpg", "/new/2.jpg", FoundBy::Name},
                // A file another photo records now.
                {4, "/old/4.jpg", "/now/3.jpg", FoundBy::Content},
                {99, "/x", "/y", FoundBy::Name}};
  plan.ambiguous = {{2, "/old/2.jpg", {"/a", "/b"}}, {3, "/gone/3.jpg", {"/c"}}};
  plan.missing = 3;
  auto committed = commit_find(s, plan);
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, missing_params(R"({"found":[{"id":1,"from":"/old/1.jpg","to":"/new/1.jpg","by":"name"}],
      "missing":3,"ambiguous":[{"id":2,"from":"/old/2.jpg","candidates":["/a","/b"]}]})"));
  ASSERT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.undo.back().label, "Find Missing Photos");
  EXPECT_EQ(*s.catalog.photo(1)->source.path(), "/new/1.jpg");
  // The same plan again: photo 1 no longer records its `from`.
  ASSERT_TRUE(commit_find(s, plan));
  EXPECT_EQ(s.undo.size(), 1u);
  auto r = s.execute("library.findMissing", missing_params("{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid parameters for `library.findMissing`: missing `folder`");
  r = s.execute("library.findMissing", missing_params(R"({"folder":"/no/such/folder"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid parameters for `library.findMissing`: /no/such/folder: not a folder");
}

}  // namespace
}  // namespace osprane::engine::cmd::missing
