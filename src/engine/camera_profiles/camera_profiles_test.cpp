#include "engine/camera_profiles/camera_profiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/testing/shared_data.h"

namespace osprane::engine::camera_profiles {
namespace {

std::string profile_text(std::string_view model, std::string_view extra = "") {
  return std::string(R"({"version":1,"model":")") + std::string(model) +
         R"(","files":2,"samples":30,"matrix":[[1,0,0],[0,1,0],[0,0,1]])" + std::string(extra) + "}";
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(CameraProfiles, FileNamesKeepLettersDigitsAndHyphens) {
  EXPECT_EQ(file_name("NIKON Z 6_2"), "NIKON_Z_6_2.json");
  EXPECT_EQ(file_name("X-T4"), "X-T4.json");
  EXPECT_EQ(file_name("  X-T4 \t"), "X-T4.json");
  EXPECT_EQ(file_name("Canon EOS R5/ä"), "Canon_EOS_R5___.json");
}

TEST(CameraProfiles, UsabilityRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string table2 =
      R"(,"hue_sat":{"hue_divisions":1,"sat_divisions":2,"val_divisions":1,"srgb_value":false,"data":[[0,1,1],[0,1,1]]})";
  const std::string table1 =
      R"(,"hue_sat":{"hue_divisions":2,"sat_divisions":1,"val_divisions":1,"srgb_value":false,"data":[[0,1,1],[0,1,1]]})";
  const Case cases[] = {
      {profile_text("X-T4"), true},
      {profile_text("X-T4", R"(,"hue_sat":null)"), true},
      {profile_text("X-T4", table2), true},
      {profile_text("X-T4", table1), false},
      {R"({"version":2,"model":"X","files":0,"samples":0,"matrix":[[1,0,0],[0,1,0],[0,0,1]]})", false},
      {R"({"version":1,"model":"","files":0,"samples":0,"matrix":[[1,0,0],[0,1,0],[0,0,1]]})", false},
      {R"({"version":1,"model":"X","files":0,"samples":0,"matrix":[[8,0,0],[0,1,0],[0,0,1]]})", false},
      {R"({"version":1,"model":"X","files":0,"samples":0,"matrix":[[1,2,3],[2,4,6],[0,0,1]]})", false},
      {R"({"version":1,"model":"X","files":0,"matrix":[[1,0,0],[0,1,0],[0,0,1]]})", false},
      {R"([1,"X",0,0,[[1,0,0],[0,1,0],[0,0,1]],null])", true},
      {profile_text("X-T4") + " x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text, "p").has_value(), c.ok) << c.text;
  const auto bad = parse(std::string_view(R"({"version":2,"model":"X","files":0,"samples":0,"matrix":[[1,0,0],[0,1,0],[0,0,1]]})"), "p");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "p: not a usable camera profile (version 2, model \"X\")");
}

TEST(CameraProfiles, FilesOfUpToFourMebibytesAreRead) {
  osprane::testing::TempDir dir;
  std::string text = profile_text("X-T4");
  const auto pad = [&](std::size_t total) {
    std::string t = text;
    t.append(total - t.size(), ' ');
    return t;
  };
  write(dir.path() / "a.json", pad(kMaxProfileBytes));
  write(dir.path() / "b.json", pad(kMaxProfileBytes + 1));
  EXPECT_TRUE(load(dir.path() / "a.json"));
  const auto refused = load(dir.path() / "b.json");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("4194305 bytes is too large for a camera profile"), std::string::npos);
  EXPECT_FALSE(load(dir.path() / "missing.json"));
}

TEST(CameraProfiles, LookupUsesTheFolderThenTheBuiltInLooksAndCaches) {
  osprane::testing::TempDir dir;
  ::setenv("OSPRANE_CAMERA_PROFILES", dir.path().c_str(), 1);
  forget_cached_for_tests();
  write(dir.path() / "X-T4.json", profile_text("X-T4"));
  write(dir.path() / "NIKON_Z_6_2.json", profile_text("nikon z 6_2"));
  write(dir.path() / "ILCE-7M4.json", profile_text("ILCE-7M4 "));

  const auto xt4 = get("  X-T4 ");
  ASSERT_TRUE(xt4);
  EXPECT_EQ(xt4->files, 2u);  // the folder's, not the built-in one
  // Another model's file is ignored; the built-in look stands in.
  const auto z62 = get("NIKON Z 6_2");
  ASSERT_TRUE(z62);
  EXPECT_EQ(z62->model, "NIKON Z 6_2");
  EXPECT_EQ(z62->files, 0u);
  // A model written with a trailing blank is the same model.
  const auto a7 = get("ILCE-7M4");
  ASSERT_TRUE(a7);
  EXPECT_EQ(a7->files, 2u);
  EXPECT_FALSE(get("   "));
  EXPECT_FALSE(get("Unknown Camera"));
  // Cached: the file's removal changes nothing until the next start.
  std::filesystem::remove(dir.path() / "X-T4.json");
  EXPECT_EQ(get("X-T4"), xt4);
  ::unsetenv("OSPRANE_CAMERA_PROFILES");
  forget_cached_for_tests();
}

TEST(CameraProfiles, EveryBuiltInLookParses) {
  EXPECT_EQ(built_in().size(), 8u);
  for (const BuiltIn& b : built_in()) {
    const auto p = parse(b.text, b.model);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->model, b.model);
  }
}

TEST(CameraProfiles, TheKeyFollowsJsonFilesOnly) {
  osprane::testing::TempDir dir;
  const std::uint64_t empty = key_of(dir.path());
  EXPECT_EQ(key_of(dir.path()), empty);
  write(dir.path() / "x.JSON", "{}");
  EXPECT_EQ(key_of(dir.path()), empty);
  write(dir.path() / "X-T4.json", profile_text("X-T4"));
  const std::uint64_t one = key_of(dir.path());
  EXPECT_NE(one, empty);
  write(dir.path() / "X-T4.json", profile_text("X-T4") + " ");
  EXPECT_NE(key_of(dir.path()), one);
  EXPECT_NE(key_of(std::nullopt), 0u);
}

}  // namespace
}  // namespace osprane::engine::camera_profiles
