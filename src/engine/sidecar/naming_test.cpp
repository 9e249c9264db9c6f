#include "engine/sidecar/naming.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "json/codec.h"

namespace osprane::engine::sidecar {
namespace {

namespace fs = std::filesystem;
using catalog::Catalog;
using catalog::Op;
using catalog::model::MediaKind;
using catalog::model::Photo;
using catalog::model::PhotoId;
using catalog::model::PhotoPtr;
using catalog::model::Source;

std::vector<std::string> candidates_of(const std::string& path, SidecarNaming naming) {
  std::vector<std::string> out;
  for (const auto& p : sidecar_candidates(path, naming).rest()) out.push_back(p.native());
  return out;
}

TEST(SidecarCandidates, OrderOfProbes) {
  const std::vector<std::string> stem_part = {"/p/IMG_1.xmp", "/p/IMG_1.XMP", "/p/IMG_1.Xmp"};
  const std::vector<std::string> full_part = {"/p/IMG_1.Cr2.xmp", "/p/IMG_1.Cr2.XMP", "/p/IMG_1.Cr2.Xmp",
                                              "/p/IMG_1.cr2.xmp", "/p/IMG_1.cr2.XMP", "/p/IMG_1.cr2.Xmp",
                                              "/p/IMG_1.CR2.xmp", "/p/IMG_1.CR2.XMP", "/p/IMG_1.CR2.Xmp"};
  std::vector<std::string> stem_first = stem_part;
  stem_first.insert(stem_first.end(), full_part.begin(), full_part.end());
  std::vector<std::string> full_first = full_part;
  full_first.insert(full_first.end(), stem_part.begin(), stem_part.end());
  EXPECT_EQ(candidates_of("/p/IMG_1.Cr2", SidecarNaming::Stem), stem_first);
  EXPECT_EQ(candidates_of("/p/IMG_1.Cr2", SidecarNaming::Full), full_first);

  struct Case {
    std::string original;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Digits have no case: no respelled originals.
      {"/p/scan.001",
       {"/p/scan.xmp", "/p/scan.XMP", "/p/scan.Xmp", "/p/scan.001.xmp", "/p/scan.001.XMP", "/p/scan.001.Xmp"}},
      // No extension: both namings give the same base.
      {"/p/IMG", {"/p/IMG.xmp", "/p/IMG.XMP", "/p/IMG.Xmp", "/p/IMG.xmp", "/p/IMG.XMP", "/p/IMG.Xmp"}},
      // An upper-case extension has one respelling.
      {"/p/a.CR2", {"/p/a.xmp", "/p/a.XMP", "/p/a.Xmp", "/p/a.CR2.xmp", "/p/a.CR2.XMP", "/p/a.CR2.Xmp",
                    "/p/a.cr2.xmp", "/p/a.cr2.XMP", "/p/a.cr2.Xmp"}},
      // A dot in a folder name is no extension; a leading dot neither.
      {"/p.d/.hidden", {"/p.d/.hidden.xmp", "/p.d/.hidden.XMP", "/p.d/.hidden.Xmp", "/p.d/.hidden.xmp",
                        "/p.d/.hidden.XMP", "/p.d/.hidden.Xmp"}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates_of(c.original, SidecarNaming::Stem), c.expected) << c.original;
}

TEST(SidecarCandidates, NamesThatAreNotUtf8KeepTheirBytes) {
  const std::string original = "/p/\xff\xfeimg.JPG";
  const auto all = candidates_of(original, SidecarNaming::Stem);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], "/p/\xff\xfeimg.xmp");
  EXPECT_EQ(all[3], "/p/\xff\xfeimg.JPG.xmp");
  EXPECT_EQ(stem_key(original), "/p/\xef\xbf\xbd\xef\xbf\xbdimg.xmp");
}

TEST(SidecarPaths, StemAndFull) {
  EXPECT_EQ(sidecar_path("/p/IMG_1.CR2", SidecarNaming::Stem).native(), "/p/IMG_1.xmp");
  EXPECT_EQ(sidecar_path("/p/IMG_1.CR2", SidecarNaming::Full).native(), "/p/IMG_1.CR2.xmp");
  EXPECT_EQ(sidecar_path("/p/IMG", SidecarNaming::Stem).native(), "/p/IMG.xmp");
}

TEST(StemKey, LowerCasedStem) {
  EXPECT_EQ(stem_key("/p/IMG_1.CR2"), "/p/img_1.xmp");
  EXPECT_EQ(stem_key("/p/img_1.jpg"), "/p/img_1.xmp");
  // Full Unicode lower-casing, the same as the slow path would give.
  EXPECT_EQ(stem_key("/p/ÄRGER.JPG"), "/p/ärger.xmp");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sidecar-naming-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  fs::path dir_;
};

using FindSidecar = TempDir;

TEST_F(FindSidecar, FirstExistingRegularFile) {
  const fs::path original = dir_ / "IMG_1.CR2";
  EXPECT_EQ(find_sidecar(original, SidecarNaming::Stem), std::nullopt);
  touch("IMG_1.CR2.xmp");
  EXPECT_EQ(find_sidecar(original, SidecarNaming::Stem), dir_ / "IMG_1.CR2.xmp");
  touch("IMG_1.XMP");
  // Stem preferred: the second spelling of the stem comes before any full name.
  EXPECT_EQ(find_sidecar(original, SidecarNaming::Stem), dir_ / "IMG_1.XMP");
  EXPECT_EQ(find_sidecar(original, SidecarNaming::Full), dir_ / "IMG_1.CR2.xmp");
}

TEST_F(FindSidecar, DirectoriesAndDanglingLinksAreNotSidecars) {
  const fs::path original = dir_ / "IMG_1.CR2";
  fs::create_directory(dir_ / "IMG_1.xmp");
  fs::create_symlink(dir_ / "gone", dir_ / "IMG_1.XMP");
  EXPECT_EQ(find_sidecar(original, SidecarNaming::Stem), std::nullopt);
  touch("target");
  fs::create_symlink(dir_ / "target", dir_ / "IMG_1.Xmp");
  EXPECT_EQ(find_sidecar(original, SidecarNaming::Stem), dir_ / "IMG_1.Xmp");
}

PhotoPtr photo_at(PhotoId id, const std::string& path, MediaKind kind, std::optional<PhotoId> copy_of = {}) {
  auto photo = Photo::make(id, Source::file(path), fs::path(path).filename().native(), "jpeg", 600, 400,
                           "2024-01-01T00:00:00");
  photo.kind = kind;
  photo.copy_of = copy_of;
  return PhotoPtr::make(std::move(photo));
}

Catalog catalog_of(std::vector<PhotoPtr> photos) {
  Catalog catalog;
  for (auto& p : photos) {
    EXPECT_TRUE(catalog.apply(Op(catalog::ops::AddPhoto{std::move(p)})).has_value());
  }
  return catalog;
}

TEST(StemOwners, WhoOwnsASharedStem) {
  struct Case {
    const char* name;
    std::vector<PhotoPtr> photos;
    PhotoId owner;  // 0: the stem is not shared
  };
  const Case cases[] = {
      {"raw before jpeg", {photo_at(1, "/p/IMG_1.JPG", MediaKind::Image), photo_at(2, "/p/IMG_1.CR2", MediaKind::Raw)},
       2},
      {"case differs", {photo_at(1, "/p/img_1.jpg", MediaKind::Image), photo_at(2, "/p/IMG_1.CR2", MediaKind::Raw)},
       2},
      {"lower path first", {photo_at(1, "/p/IMG_1.PNG", MediaKind::Image), photo_at(2, "/p/IMG_1.JPG", MediaKind::Image)},
       2},
      {"same file twice", {photo_at(1, "/p/IMG_1.JPG", MediaKind::Image), photo_at(2, "/p/IMG_1.JPG", MediaKind::Image)},
       1},
      {"a virtual copy does not share", {photo_at(1, "/p/IMG_1.JPG", MediaKind::Image),
                                         photo_at(2, "/p/IMG_1.JPG", MediaKind::Image, PhotoId{1})},
       0},
      {"other folders do not share", {photo_at(1, "/p/IMG_1.JPG", MediaKind::Image),
                                      photo_at(2, "/q/IMG_1.CR2", MediaKind::Raw)},
       0},
  };
  for (const Case& c : cases) {
    const Catalog catalog = catalog_of(c.photos);
    const std::vector<PhotoId> ids = {1, 2};
    const StemOwners owners = StemOwners::among(catalog, ids);
    if (c.owner == 0) {
      EXPECT_TRUE(owners.empty()) << c.name;
    } else {
      EXPECT_EQ(owners.size(), 1u) << c.name;
      EXPECT_EQ(owners.owner(stem_key(*catalog.photo(1)->source.path())), c.owner) << c.name;
    }
  }
}

TEST(StemOwners, NamingsOfABatch) {
  const Catalog catalog = catalog_of({photo_at(1, "/p/IMG_1.JPG", MediaKind::Image),
                                      photo_at(2, "/p/IMG_1.CR2", MediaKind::Raw),
                                      photo_at(3, "/p/IMG_3.JPG", MediaKind::Image)});
  const std::vector<PhotoId> ids = {1, 2, 3, 99};
  EXPECT_EQ(namings_in(catalog, SidecarNaming::Stem, ids),
            (std::vector<SidecarNaming>{SidecarNaming::Full, SidecarNaming::Stem, SidecarNaming::Stem,
                                        SidecarNaming::Stem}));
  EXPECT_EQ(namings_in(catalog, SidecarNaming::Full, ids), std::vector<SidecarNaming>(4, SidecarNaming::Full));
  // Only photo 3 wanted: its stem is not shared, so nobody owns anything.
  const std::vector<PhotoId> lone = {3};
  EXPECT_TRUE(StemOwners::among(catalog, lone).empty());
  EXPECT_TRUE(StemOwners::among(catalog, std::span<const PhotoId>{}).empty());
  // A demo photo falls back to the preferred naming.
  auto demo = Photo::make(9, Source::demo(1), "demo", "demo", 10, 10, "2024-01-01T00:00:00");
  EXPECT_EQ(StemOwners{}.naming(demo, SidecarNaming::Stem), SidecarNaming::Stem);
}

TEST(XmpPrefs, JsonForm) {
  struct Case {
    const char* text;
    std::optional<XmpPrefs> expected;
  };
  const Case cases[] = {
      {"{}", XmpPrefs{false, SidecarNaming::Stem}},
      {R"({"naming":"full"})", XmpPrefs{false, SidecarNaming::Full}},
      {R"({"autoWrite":true,"naming":{"stem":null},"other":[1]})", XmpPrefs{true, SidecarNaming::Stem}},
      {R"({"naming":"Full"})", std::nullopt},
      {R"({"autoWrite":true,"autoWrite":false})", std::nullopt},
      {R"({"naming":{"full":1}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = json::from_text<XmpPrefs>(c.text);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.text;
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
  EXPECT_EQ(json::to_text(XmpPrefs{true, SidecarNaming::Full}), R"({"autoWrite":true,"naming":"full"})");
}

}  // namespace
}  // namespace osprane::engine::sidecar
