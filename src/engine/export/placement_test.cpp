#include "engine/export/placement.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace osprane::engine::exporting {
namespace {

using catalog::model::Photo;

Photo place_photo(const std::string& file_name) {
  return Photo::make(1, catalog::model::Source::file("/lib/" + file_name), file_name, "JPEG", 6000, 4000,
                     "2024-01-01T00:00:00Z");
}

ExportOptions place_options(const std::string& json_text) {
  auto v = json::parse(json_text);
  EXPECT_TRUE(v.has_value()) << json_text;
  return ExportOptions::from_json(v.value_or(json::Value()));
}

TEST(ExportNaming, FileNames) {
  struct Case {
    const char* options;
    const char* original;
    std::uint64_t index;
    const char* want;
  };
  const Case cases[] = {
      {R"({"naming":"a/b:c"})", "IMG_0001.CR3", 1, "a_b_c.jpg"},
      {R"({"naming":"   ","format":"png"})", "IMG_0001.CR3", 1, "IMG_0001.png"},
      {R"({"naming":"x.","format":"original"})", "IMG.CR3", 1, "x.CR3"},
      {R"({"naming":"x.","format":"original"})", "IMG", 1, "x"},
      {R"({"naming":"{n}","startNumber":0})", "IMG.CR3", 1, "001.jpg"},
      {R"({"naming":"{n}","startNumber":1})", "IMG.CR3", 1, "001.jpg"},
      {R"({"naming":"{n}","startNumber":7})", "IMG.CR3", 3, "009.jpg"},
      {R"({"format":"rendereddng"})", "IMG.CR3", 1, "IMG.dng"},
      {R"({"format":"tiff"})", "IMG.CR3", 1, "IMG.tif"},
      {R"({"format":"jxl","naming":"{unknown}"})", "IMG.CR3", 1, "{unknown}.jxl"},
      // "." and ".." would name a folder, not a file.
      {R"({"naming":".","format":"original"})", "IMG.CR3", 1, "IMG.CR3"},
      {R"({"naming":"..","format":"original"})", "IMG", 1, "IMG"},
      {R"({"naming":"..","format":"original"})", "IMG.CR3", 1, "IMG.CR3"},
      {R"({"naming":".."})", "IMG.CR3", 1, "IMG.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_for(place_options(c.options), place_photo(c.original), c.index), c.want)
        << c.options << " " << c.original;
  }
}

TEST(ExportNaming, Paths) {
  EXPECT_EQ(join_path("", "a.jpg"), "a.jpg");
  EXPECT_EQ(join_path("/", "a.jpg"), "/a.jpg");
  EXPECT_EQ(join_path("out//", "a.jpg"), "out/a.jpg");
  EXPECT_EQ(sidecar_path("out/IMG_1.CR3", "xmp"), "out/IMG_1.xmp");
  EXPECT_EQ(sidecar_path("out.d/IMG", "xmp"), "out.d/IMG.xmp");
}

// A disk in memory: the files written and those there before.
struct FakeDisk {
  std::set<std::string> existing;
  std::map<std::string, std::size_t> written;
  std::set<std::string> refuse;
  // Files that appear between placement's check and the write: the probe
  // does not see them, the write finds them.
  std::set<std::string> racing;
  std::vector<std::pair<std::string, bool>> calls;  // (path, replace)

  WriteFile writer() {
    return [this](const std::string& path, std::span<const std::uint8_t> bytes,
                  bool replace) -> std::expected<bool, std::string> {
      calls.emplace_back(path, replace);
      if (refuse.contains(path)) return std::unexpected("disk full");
      if (!replace && (existing.contains(path) || racing.contains(path))) return false;
      written[path] = bytes.size();
      existing.insert(path);
      return true;
    };
  }
  PathExists probe() {
    return [this](const std::string& path) { return existing.contains(path); };
  }
};

Exported place_output(const std::string& name, bool with_xmp = false) {
  Exported e;
  e.name = name;
  e.bytes = {1, 2, 3};
  e.width = 30;
  e.height = 20;
  if (with_xmp) e.sidecars.push_back({"xmp", {4, 5}});
  return e;
}

TEST(ExportPlacer, UniqueNamesInBatchOrder) {
  FakeDisk disk;
  Placer placer(place_options("{}"), {"out", std::nullopt}, disk.writer(), disk.probe(), false, false);
  const originals::OriginalGuard guard;
  ASSERT_TRUE(placer.place(1, "IMG.jpg", std::nullopt, guard, place_output("IMG.jpg")).has_value());
  ASSERT_TRUE(placer.place(2, "IMG.jpg", std::nullopt, guard, place_output("IMG.jpg")).has_value());
  ASSERT_TRUE(placer.place(3, "noext", std::nullopt, guard, place_output("noext")).has_value());
  disk.existing.insert("out/.jpg");
  ASSERT_TRUE(placer.place(4, ".jpg", std::nullopt, guard, place_output(".jpg")).has_value());
  ASSERT_EQ(placer.results().size(), 4u);
  EXPECT_EQ(json::print(placer.results()[0]),
            R"({"bytes":3,"height":20,"path":"out/IMG.jpg","sidecars":[],"width":30})");
  EXPECT_EQ(*placer.results()[1].find("path"), json::Value("out/IMG-2.jpg"));
  EXPECT_EQ(*placer.results()[3].find("path"), json::Value("out/-2.jpg"));
  disk.existing.insert("out/noext");
  ASSERT_TRUE(placer.place(5, "noext", std::nullopt, guard, place_output("noext")).has_value());
  EXPECT_EQ(*placer.results()[4].find("path"), json::Value("out/noext-2"));
}

TEST(ExportPlacer, SidecarMakesANameTaken) {
  FakeDisk disk;
  disk.existing.insert("out/IMG.xmp");
  Placer placer(place_options(R"({"format":"original"})"), {"out", std::nullopt}, disk.writer(), disk.probe(), false,
                false);
  ASSERT_TRUE(placer.place(1, "IMG.CR3", std::nullopt, {}, place_output("IMG.CR3", true)).has_value());
  EXPECT_EQ(json::print(placer.results()[0]),
            R"({"bytes":3,"height":20,"path":"out/IMG-2.CR3","sidecars":["out/IMG-2.xmp"],"width":30})");
  EXPECT_TRUE(disk.written.contains("out/IMG-2.xmp"));
}

TEST(ExportPlacer, SkipOverwriteAndExactFile) {
  FakeDisk disk;
  disk.existing = {"out/IMG.jpg", "/x/one.jpg"};
  Placer skip(place_options(R"({"conflict":"skip"})"), {"out", "/x/one.jpg"}, disk.writer(), disk.probe(), false,
              false);
  ASSERT_TRUE(skip.place(1, "IMG.jpg", std::nullopt, {}, place_output("IMG.jpg")).has_value());
  EXPECT_EQ(json::print(skip.results()[0]), R"({"skipped":"out/IMG.jpg"})");
  EXPECT_TRUE(disk.written.empty());

  Placer single(place_options(R"({"conflict":"skip","subfolder":"web"})"), {"out", "/x/one.jpg"}, disk.writer(),
                disk.probe(), true, false);
  ASSERT_TRUE(single.place(1, "IMG.jpg", std::nullopt, {}, place_output("IMG.jpg")).has_value());
  EXPECT_EQ(*single.results()[0].find("path"), json::Value("/x/one.jpg"));

  Placer over(place_options(R"({"conflict":"overwrite"})"), {"out", std::nullopt}, disk.writer(), disk.probe(), false,
              false);
  ASSERT_TRUE(over.place(1, "IMG.jpg", std::nullopt, {}, place_output("IMG.jpg")).has_value());
  ASSERT_TRUE(over.place(2, "IMG.jpg", std::nullopt, {}, place_output("IMG.jpg")).has_value());
  EXPECT_EQ(*over.results()[1].find("path"), json::Value("out/IMG.jpg"));
}

TEST(ExportPlacer, FoldersAndFailures) {
  FakeDisk disk;
  disk.existing = {"/photos/2024"};
  const originals::OriginalGuard guard;
  Placer same(place_options(R"({"destinationMode":"sameAsOriginal","subfolder":"web"})"), {}, disk.writer(),
              disk.probe(), false, false);
  ASSERT_TRUE(same.place(1, "a.jpg", std::string("/photos/2024"), guard, place_output("a.jpg")).has_value());
  EXPECT_EQ(*same.results()[0].find("path"), json::Value("/photos/2024/web/a.jpg"));
  // The folder failure wins over the render's own failure.
  ASSERT_TRUE(same.place(2, "b.jpg", std::nullopt, guard, std::unexpected(std::string("render failed"))).has_value());
  EXPECT_EQ(json::print(same.results()[1]),
            R"({"error":"b.jpg: the photo has no folder on disk (a demo photo or one in the browser's storage), so it )"
            R"(can't be exported to the same folder as its original; choose a specific folder","file":"b.jpg","photo":2})");
  ASSERT_TRUE(same.place(3, "c.jpg", std::string("/gone"), guard, place_output("c.jpg")).has_value());
  EXPECT_EQ(*same.results()[2].find("error"),
            json::Value("c.jpg: the original's folder is missing (/gone); reconnect it or choose a specific folder"));

  disk.refuse.insert("out/d.jpg");
  Placer fast(place_options("{}"), {"out", std::nullopt}, disk.writer(), disk.probe(), false, true);
  auto failed = fast.place(4, "d.jpg", std::nullopt, guard, place_output("d.jpg"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_TRUE(fast.results().empty());
  auto render = fast.place(5, "e.jpg", std::nullopt, guard, std::unexpected(std::string("render failed")));
  EXPECT_EQ(render.error(), "render failed");
}

TEST(ExportPlacer, GuardRefusesSidecarBeforeAnythingIsWritten) {
  // The guard compares real files, so the library lies in a real folder.
  const std::filesystem::path lib =
      std::filesystem::temp_directory_path() / ("osprane-place-" + std::to_string(::getpid()));
  std::filesystem::create_directories(lib);
  std::ofstream(lib / "IMG.jpg") << "original";
  std::ofstream(lib / "IMG.xmp") << "sidecar";
  originals::OriginalGuard guard;
  guard.add(lib / "IMG.jpg", "IMG.jpg");
  FakeDisk disk;
  Placer placer(place_options(R"({"format":"original","conflict":"overwrite"})"), {lib.string(), std::nullopt},
                disk.writer(), disk.probe(), false, false);
  ASSERT_TRUE(placer.place(1, "IMG.CR3", std::nullopt, guard, place_output("IMG.CR3", true)).has_value());
  std::filesystem::remove_all(lib);
  ASSERT_EQ(placer.results().size(), 1u);
  ASSERT_NE(placer.results()[0].find("error"), nullptr);
  EXPECT_EQ(*placer.results()[0].find("file"), json::Value((lib / "IMG.xmp").string()));
  EXPECT_TRUE(disk.written.empty());
}

TEST(ExportPlacer, FileAppearingAfterTheCheckIsNeverReplaced) {
  struct Case {
    const char* name;
    const char* options;
    bool single_file;
    const char* expected;  // the record
    bool replace;          // what the first write asked for
  };
  const Case cases[] = {
      {"unique takes the next free name", "{}", false,
       R"({"bytes":3,"height":20,"path":"out/IMG-2.jpg","sidecars":[],"width":30})", false},
      {"skip skips", R"({"conflict":"skip"})", false, R"({"skipped":"out/IMG.jpg"})", false},
      {"overwrite replaces", R"({"conflict":"overwrite"})", false,
       R"({"bytes":3,"height":20,"path":"out/IMG.jpg","sidecars":[],"width":30})", true},
      {"an exact one-photo path replaces", "{}", true,
       R"({"bytes":3,"height":20,"path":"out/IMG.jpg","sidecars":[],"width":30})", true},
  };
  for (const auto& c : cases) {
    FakeDisk disk;
    disk.racing.insert("out/IMG.jpg");
    Destination dest{"out", c.single_file ? std::optional<std::string>("out/IMG.jpg") : std::nullopt};
    Placer placer(place_options(c.options), dest, disk.writer(), disk.probe(), c.single_file, false);
    ASSERT_TRUE(placer.place(1, "IMG.jpg", std::nullopt, {}, place_output("IMG.jpg")).has_value()) << c.name;
    ASSERT_EQ(placer.results().size(), 1u) << c.name;
    EXPECT_EQ(json::print(placer.results()[0]), c.expected) << c.name;
    ASSERT_FALSE(disk.calls.empty()) << c.name;
    EXPECT_EQ(disk.calls[0], std::pair(std::string("out/IMG.jpg"), c.replace)) << c.name;
  }
}

TEST(ExportPlacer, SidecarAppearingAfterTheCheckMovesBothFiles) {
  FakeDisk disk;
  disk.racing.insert("out/IMG.xmp");
  Placer placer(place_options(R"({"format":"original"})"), {"out", std::nullopt}, disk.writer(), disk.probe(), false,
                false);
  ASSERT_TRUE(placer.place(1, "IMG.CR3", std::nullopt, {}, place_output("IMG.CR3", true)).has_value());
  EXPECT_EQ(*placer.results()[0].find("path"), json::Value("out/IMG-2.CR3"));
}

TEST(ExportPlacer, SubfolderThatLeavesTheDestinationIsRefused) {
  // Options that never went through validation (a preset from another
  // library's prefs.json) still cannot write outside the destination.
  for (const char* sub : {"../../etc", "/tmp/x", "a/../../b"}) {
    FakeDisk disk;
    ExportOptions options;
    options.subfolder = sub;
    Placer placer(options, {"out", std::nullopt}, disk.writer(), disk.probe(), false, false);
    ASSERT_TRUE(placer.place(1, "a.jpg", std::nullopt, {}, place_output("a.jpg")).has_value());
    ASSERT_NE(placer.results()[0].find("error"), nullptr) << sub;
    EXPECT_TRUE(disk.written.empty()) << sub;
  }
}

}  // namespace
}  // namespace osprane::engine::exporting
