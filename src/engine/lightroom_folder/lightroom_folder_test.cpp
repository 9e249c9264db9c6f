#include "engine/lightroom_folder/lightroom_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/shared_data.h"

namespace osprane::engine::lightroom_folder {
namespace {

namespace fs = std::filesystem;
using Kind = Answer::Kind;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

Answer found(fs::path p) { return {Kind::CatalogFound, std::move(p)}; }
const Answer not_found{Kind::CatalogNotFound, {}};
const Answer not_lightroom{};

TEST(LightroomFolder, CatalogNames) {
  EXPECT_TRUE(is_lrcat_name("Catalog.lrcat"));
  EXPECT_TRUE(is_lrcat_name("Catalog.LRCAT"));
  EXPECT_TRUE(is_lrcat_name(".lrcat"));
  EXPECT_FALSE(is_lrcat_name("Catalog.lrcat-wal"));
  EXPECT_FALSE(is_lrcat_name("lrcat"));
}

TEST(LightroomFolder, AnswersByNameAndFileType) {
  testing::TempDir dir;
  const fs::path& d = dir.path();
  // d/lr: a catalog with its companions and side folders.
  const fs::path lr = d / "lr";
  fs::create_directory(lr);
  touch(lr / "Catalog.lrcat");
  touch(lr / "Catalog.lrcat-wal");
  touch(lr / "Catalog.LRCAT-SHM");
  fs::create_directory(lr / "Catalog Smart Previews.lrdata");
  fs::create_directory(lr / "Catalog Previews.lrdata");
  fs::create_directory(lr / "Catalog Helper.lrdata");
  fs::create_directory(lr / "Catalog Sync.lrdata");
  fs::create_directory(lr / "Catalog.lrdata");
  fs::create_directory(lr / "Catalog.lrcat-data");
  fs::create_directory(lr / "Backups");
  // d/other: a stray companion beside another catalog.
  const fs::path other = d / "other";
  fs::create_directory(other);
  touch(other / "Zeta.lrcat");
  touch(other / "Other.lrcat");
  touch(other / "Catalog.lrcat-wal");
  fs::create_directory(other / "Catalog.lrcat-journal");  // a folder, not a companion file
  // d/upper: the catalog named in capitals.
  const fs::path upper = d / "upper";
  fs::create_directory(upper);
  touch(upper / "Catalog.LRCAT");
  // d/library: a library folder that happens to hold a catalog file.
  const fs::path library = d / "library";
  fs::create_directory(library);
  touch(library / "catalog.snap");
  touch(library / "Old.lrcat");
  // d/plain: photos only.
  const fs::path plain = d / "plain";
  fs::create_directory(plain);
  touch(plain / "IMG_1.jpg");
  fs::create_directory(plain / "backups");

  struct Case {
    const char* what;
    fs::path path;
    Answer answer;
  } cases[] = {
      {"a catalog file in capitals", upper / "Catalog.LRCAT", found(upper / "Catalog.LRCAT")},
      {"a missing catalog file", upper / "Gone.lrcat", not_found},
      {"a companion beside its catalog", lr / "Catalog.lrcat-wal", found(lr / "Catalog.lrcat")},
      {"a companion in capitals", lr / "Catalog.LRCAT-SHM", found(lr / "Catalog.lrcat")},
      {"a stray companion: the first catalog of its folder", other / "Catalog.lrcat-wal", found(other / "Other.lrcat")},
      {"a folder with a companion's name: its folder's rules", other / "Catalog.lrcat-journal", not_lightroom},
      {"smart previews", lr / "Catalog Smart Previews.lrdata", found(lr / "Catalog.lrcat")},
      {"previews", lr / "Catalog Previews.lrdata", found(lr / "Catalog.lrcat")},
      {"helper", lr / "Catalog Helper.lrdata", found(lr / "Catalog.lrcat")},
      {"sync", lr / "Catalog Sync.lrdata", found(lr / "Catalog.lrcat")},
      {"plain data folder", lr / "Catalog.lrdata", found(lr / "Catalog.lrcat")},
      {"catalog data folder", lr / "Catalog.lrcat-data", found(lr / "Catalog.lrcat")},
      {"side folder of a missing catalog scans its folder", other / "Missing Previews.lrdata",
       found(other / "Other.lrcat")},
      {"the catalog's folder", lr, found(lr / "Catalog.lrcat")},
      {"Backups beside a catalog", lr / "Backups", found(lr / "Catalog.lrcat")},
      {"a library folder", library, not_lightroom},
      {"a folder of photos", plain, not_lightroom},
      {"backups without a catalog beside it", plain / "backups", not_lightroom},
      {"a photo", plain / "IMG_1.jpg", not_lightroom},
      {"a missing plain path", d / "nothing", not_lightroom},
      {"a bare catalog name", "Catalog.lrcat", not_found},
      {"a bare side folder name", "Catalog.lrdata", not_found},
  };
  for (const auto& c : cases) EXPECT_EQ(lightroom_catalog_at(c.path), c.answer) << c.what;
}

TEST(LightroomFolder, FindsTheFirstCatalogByBytesAndFollowsLinks) {
  testing::TempDir dir;
  const fs::path& d = dir.path();
  touch(d / "b.lrcat");
  touch(d / "real");
  fs::create_symlink(d / "real", d / "a.lrcat");
  fs::create_directory(d / "A.lrcat");  // a folder is no catalog
  EXPECT_EQ(find_lrcat(d), d / "a.lrcat");
  EXPECT_EQ(find_lrcat(d / "missing"), std::nullopt);
  EXPECT_EQ(catalog_or_scan(d / "b.lrcat", std::nullopt), d / "b.lrcat");
  EXPECT_EQ(catalog_or_scan(d / "gone.lrcat", d), d / "a.lrcat");
  EXPECT_EQ(catalog_or_scan(std::nullopt, std::nullopt), std::nullopt);
}

TEST(LightroomFolder, OpeningRefusesWithTheCatalogWhenThereIsOne) {
  testing::TempDir dir;
  touch(dir.path() / "Cat.lrcat");
  const auto refused = refuse_lightroom(dir.path());
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, EngineError::lightroom_catalog((dir.path() / "Cat.lrcat").string(), dir.path().string()));
  EXPECT_EQ(refuse_lightroom(dir.path() / "New.lrcat"),
            EngineError::lightroom_catalog(std::nullopt, (dir.path() / "New.lrcat").string()));
  fs::create_directory(dir.path() / "photos");
  EXPECT_EQ(refuse_lightroom(dir.path() / "photos"), std::nullopt);
}

}  // namespace
}  // namespace osprane::engine::lightroom_folder
