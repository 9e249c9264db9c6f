#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/cmd/library_import.h"
#include "engine/import/commit.h"
#include "engine/import/scan.h"
#include "engine/media.h"
#include "engine/session.h"
#include "json/codec.h"
#include "preview/hash.h"

namespace osprane::engine::cmd {
namespace {

namespace fs = std::filesystem;

json::Value params_of(std::string_view text) { return *json::parse(text); }

TEST(LibraryImportParams, FirstFailingCheckDecides) {
  Session session;
  struct Case {
    std::string_view params;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"paths":[]})", "no paths"},
      {R"({"paths":[1,2]})", "no paths"},
      {R"({"paths":[],"mode":"Copy"})", "unknown mode `Copy` (add|copy|move)"},
      {R"({"paths":["/x"],"preset":"nope"})", "unknown preset `nope`"},
      {R"({"paths":["/x"],"album":12})", "album must be a regular album"},
      {R"({"paths":["/x"],"organize":"photos"})",
       "unknown organize `photos` (date|month|flat, or a folder template like {date:%Y}/{date:%Y%m%d})"},
      {R"({"paths":["/x"],"organize":"/{date:%Y}"})",
       "the folder template must be relative to the destination (no leading /, \\, ~ or drive)"},
      {R"({"paths":["/x"],"organize":"a/../b"})", "the folder template may not contain . or .. folders"},
      {R"({"paths":["/x"],"metadataPreset":" Studio "})", "unknown metadata preset `Studio`"},
      {R"({"paths":["/x"],"onDeleted":"keep"})", "unknown onDeleted `keep` (restore|skip|fresh)"},
  };
  for (const Case& c : cases) {
    auto result = session.execute("library.import", params_of(c.params));
    ASSERT_FALSE(result) << c.params;
    EXPECT_EQ(result.error().display(), "invalid parameters for `library.import`: " + std::string(c.error)) << c.params;
  }
  session.metadata_presets.push_back({"Studio", {}});
  auto request = import_params(session, params_of(R"({"paths":["/a",3,"/b"],"metadataPreset":"  sTUDIO ",
      "album":"7","renameStart":0,"organize":" {date:%Y}/x ","local":"yes","albumName":"  "})"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->paths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(request->options.metadata_preset, std::optional<std::string>("sTUDIO"));
  EXPECT_FALSE(request->album);
  EXPECT_EQ(request->options.rename_start, 0u);
  EXPECT_EQ(request->options.organize.tmpl, "{date:%Y}/x");
  EXPECT_FALSE(request->options.local);
  EXPECT_FALSE(request->album_name);
  EXPECT_EQ(request->options.on_deleted, import::OnDeleted::Restore);
  EXPECT_EQ(request->options.mode, import::ImportMode::Add);
}

class ImportInSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "osprane-libimport-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    session_ = Session::with_fs(Session());
    session_.media->set_prober([](const std::string& path) -> files::ProbeResult {
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::unexpected(path + ": No such file or directory");
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      files::ProbeInfo info;
      info.format = "JPEG";
      info.file_size = bytes.size();
      info.content_hash = preview::hash_bytes(bytes).to_string();
      return info;
    });
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string file(std::string_view name, std::string_view bytes) {
    const fs::path p = root_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  json::Value run(std::string_view command, const json::Value& params) {
    auto result = session_.execute(command, params);
    EXPECT_TRUE(result) << (result ? "" : result.error().display());
    return result ? *result : json::Value();
  }
  json::Value import_paths(std::vector<std::string> paths, std::string_view on_deleted = "restore") {
    json::Value p = json::Value::object();
    json::Value list = json::Value::array();
    for (auto& path : paths) list.push_back(path);
    p.insert("paths", std::move(list));
    p.insert("onDeleted", std::string(on_deleted));
    return run("library.import", p);
  }
  fs::path root_;
  Session session_;
};

TEST_F(ImportInSession, PreviewFindsPathAndContentDuplicates) {
  const std::string a = file("a.jpg", "same");
  const std::string b = file("b.jpg", "same");
  const std::string c = file("c.jpg", "other");
  const json::Value added = import_paths({a});
  ASSERT_EQ(added.find("imported")->if_array()->size(), 1u);
  json::Value p = json::Value::object();
  json::Value list = json::Value::array();
  list.push_back(root_.string());
  p.insert("paths", std::move(list));
  const json::Value preview = run("library.importPreview", p);
  ASSERT_EQ(preview.find("scanned")->as_u64(), 3u);
  EXPECT_EQ(preview.find("duplicates")->as_u64(), 2u);
  const auto& rows = *preview.find("candidates")->if_array();
  EXPECT_EQ(*rows[0].find("duplicate")->if_string(), "path");
  EXPECT_EQ(*rows[1].find("duplicate")->if_string(), "content");
  EXPECT_EQ(rows[1].find("existing")->as_u64(), rows[0].find("existing")->as_u64());
  EXPECT_TRUE(rows[2].find("duplicate")->is_null());
  EXPECT_FALSE(rows[2].find("previewOnly"));
  EXPECT_TRUE(rows[2].find("error")->is_null());
  (void)b;
  (void)c;
}

TEST_F(ImportInSession, DeletedPhotosAreRestoredSkippedOrReplaced) {
  const std::string a = file("a.jpg", "bytes of a");
  const json::Value first = import_paths({a});
  const std::uint64_t id = *first.find("imported")->if_array()->at(0).as_u64();
  ASSERT_TRUE(session_.commit("Delete", catalog::Op(catalog::ops::SetDeleted{id, true})));

  const std::string copy = file("again/a.jpg", "bytes of a");
  const json::Value skipped = import_paths({copy}, "skip");
  ASSERT_EQ(skipped.find("duplicates")->if_array()->size(), 1u);
  EXPECT_EQ(*skipped.find("duplicates")->if_array()->at(0).find("existingDeleted")->if_bool(), true);
  EXPECT_TRUE(session_.catalog.photo(id)->deleted);

  const json::Value restored = import_paths({copy, copy + ""}, "restore");
  EXPECT_EQ(restored.find("restored")->if_array()->size(), 1u);
  EXPECT_TRUE(restored.find("imported")->if_array()->empty());
  EXPECT_EQ(session_.undo.back().label, "Restore 1 Photo");
  EXPECT_FALSE(session_.catalog.photo(id)->deleted);
  EXPECT_EQ(*session_.catalog.photo(id)->source.path(), a);  // its own file is still there

  ASSERT_TRUE(session_.commit("Delete", catalog::Op(catalog::ops::SetDeleted{id, true})));
  const json::Value fresh = import_paths({copy}, "fresh");
  ASSERT_EQ(fresh.find("imported")->if_array()->size(), 1u);
  EXPECT_FALSE(session_.catalog.photo(id));  // the deleted record left in the same step
  EXPECT_EQ(session_.undo.back().label, "Add 1 Photo");
  ASSERT_TRUE(session_.execute("edit.undo", json::Value::object()));
  EXPECT_TRUE(session_.catalog.photo(id));
}

TEST_F(ImportInSession, AutomaticImportTakesFilesOnceTheirSizeHolds) {
  const fs::path watched = root_ / "watched";
  fs::create_directories(watched / "sub");
  json::Value settings = json::Value::object();
  settings.insert("folder", watched.string());
  run("library.autoImport", settings);
  const std::string path = (watched / "a.jpg").string();
  auto scan_with = [&](std::uint64_t size) {
    json::Value p = json::Value::object();
    json::Value listing = json::Value::array();
    json::Value row = json::Value::array();
    row.push_back(path);
    row.push_back(size);
    listing.push_back(std::move(row));
    json::Value bad = json::Value::array();
    bad.push_back("/x/bad.jpg");
    bad.push_back(-1);
    listing.push_back(std::move(bad));
    p.insert("listing", std::move(listing));
    p.insert("start", false);
    return run("library.autoImportScan", p);
  };
  EXPECT_FALSE(scan_with(1000).find("import"));
  EXPECT_FALSE(scan_with(2000).find("import"));
  const json::Value ready = scan_with(2000);
  ASSERT_TRUE(ready.find("import"));
  EXPECT_EQ(*ready.find("import")->find("onDeleted")->if_string(), "skip");
  EXPECT_FALSE(scan_with(2000).find("import"));  // taken once per session

  json::Value off = json::Value::object();
  off.insert("folder", json::Value());
  const json::Value now = run("library.autoImport", off);
  EXPECT_TRUE(now.find("folder")->is_null());
  json::Value missing = json::Value::object();
  missing.insert("folder", (root_ / "nope").string());
  auto refused = session_.execute("library.autoImport", missing);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("is not a folder"), std::string::npos);
}

}  // namespace
}  // namespace osprane::engine::cmd
