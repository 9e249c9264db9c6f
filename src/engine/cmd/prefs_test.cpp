// library.preferences, the activity commands and the library information
// commands through Session::execute.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/cmd/prefs.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

json::Value json_of(std::string_view text) { return *json::parse(text); }

std::string outcome(Session& s, std::string_view id, std::string_view params) {
  auto r = s.execute(id, json_of(params));
  return r ? json::print(*r) : r.error().display();
}

Session with_presets() {
  Session s;
  develop::presets::Preset a;
  a.id = "look.a";
  a.builtin = true;
  develop::presets::Preset b;
  b.id = "Mine";
  s.presets = {a, b};
  s.metadata_presets.push_back({"Studio", {}});
  return s;
}

TEST(PrefsCommand, PresetReferences) {
  Session s = with_presets();
  struct Case {
    const char* value;
    const char* result;
  };
  const Case cases[] = {
      {"null", "none"},
      {R"("")", "none"},
      {R"("default")", "none"},
      {R"("Default")", "invalid parameters for `library.preferences`: unknown preset `Default` (see preset.list)"},
      {R"("look.a")", "look.a"},
      {R"("mine")", "invalid parameters for `library.preferences`: unknown preset `mine` (see preset.list)"},
      {"5", R"(invalid parameters for `library.preferences`: preset must be a preset id or "default", not 5)"},
      {"[1]", R"(invalid parameters for `library.preferences`: preset must be a preset id or "default", not [1])"},
  };
  for (const auto& c : cases) {
    auto r = cmd::preset_ref(s.presets, json_of(c.value));
    const std::string got = r ? (r->has_value() ? **r : std::string("none")) : r.error().display();
    EXPECT_EQ(got, c.result) << c.value;
  }
}

TEST(PrefsCommand, ChangesAndRefusals) {
  struct Case {
    const char* params;
    const char* says;  // a substring of the outcome
  };
  const Case cases[] = {
      {"{}", R"("cacheMb":2048)"},
      {"{}", R"("forgetLocalDays":30)"},
      {"{}", R"("persistent":false)"},
      {R"({"forgetLocalDays":50000})", R"("forgetLocalDays":36500)"},
      {R"({"cacheMb":5000000})", R"("cacheMb":1048576)"},
      {R"({"cacheMb":0})", R"("cacheMb":2048)"},
      {R"({"forgetLocalDays":7.5})", "forgetLocalDays must be a whole number of days (0 = never)"},
      {R"({"forgetLocalDays":null})", "forgetLocalDays must be a whole number of days (0 = never)"},
      {R"({"cacheMb":-1})", "cacheMb must be a number of megabytes"},
      {R"({"cacheMb":"5"})", "cacheMb must be a number of megabytes"},
      {R"({"import":{"copyright":"  (c) Ann  "}})", R"("copyright":"(c) Ann")"},
      {R"({"import":{"perCamera":"yes"}})", R"("perCamera":false)"},
      {R"({"import":{"metadataPreset":"STUDIO"}})", R"("metadataPreset":"STUDIO")"},
      {R"({"import":{"metadataPreset":"None"}})", "unknown metadata preset `None` (see metadata.presets)"},
      {R"({"import":{"metadataPreset":"none"}})", R"("metadataPreset":null)"},
      {R"({"import":{"cameras":[{"camera":"A B"},{"preset":"look.a"}]}})",
       "each camera default needs `camera` (make + model)"},
      {R"({"camera":{"preset":"look.a"}})", "`camera.camera` (make + model) is required"},
      {R"({"camera":{"camera":"X","preset":"nope","remove":true}})", "unknown preset `nope` (see preset.list)"},
      {R"({"import":5})", R"("rawPreset":null)"},
  };
  for (const auto& c : cases) {
    Session s = with_presets();
    const std::string got = outcome(s, "library.preferences", c.params);
    EXPECT_NE(got.find(c.says), std::string::npos) << c.params << " -> " << got;
  }
}

TEST(PrefsCommand, CameraEntriesAndPartialFailures) {
  Session s = with_presets();
  ASSERT_EQ(outcome(s, "library.preferences", R"({"camera":{"camera":"Sony A1","preset":"look.a"}})").find("invalid"),
            std::string::npos);
  ASSERT_EQ(outcome(s, "library.preferences", R"({"camera":{"camera":"Nikon Z8"}})").find("invalid"),
            std::string::npos);
  ASSERT_EQ(outcome(s, "library.preferences", R"({"camera":{"camera":"SONY a1","preset":"Mine"}})").find("invalid"),
            std::string::npos);
  ASSERT_EQ(s.import_defaults.cameras.size(), 2u);
  EXPECT_EQ(s.import_defaults.cameras[1].camera, "SONY a1");
  EXPECT_EQ(s.import_defaults.cameras[1].preset, "Mine");
  // A bad cameras list leaves the list as it was.
  (void)outcome(s, "library.preferences", R"({"import":{"cameras":[{"camera":"Q"},{}]}})");
  EXPECT_EQ(s.import_defaults.cameras.size(), 2u);
  // A bad preset stops before cacheMb; a bad cacheMb comes after the
  // import change, which stays in memory.
  (void)outcome(s, "library.preferences", R"({"import":{"rawPreset":"nope"},"cacheMb":64})");
  EXPECT_EQ(s.cache_mb, 0u);
  (void)outcome(s, "library.preferences", R"({"import":{"copyright":"Ann"},"cacheMb":"x"})");
  EXPECT_EQ(s.import_defaults.copyright, "Ann");
  ASSERT_EQ(outcome(s, "library.preferences", R"({"camera":{"camera":"nikon z8","remove":true}})").find("invalid"),
            std::string::npos);
  EXPECT_EQ(s.import_defaults.cameras.size(), 1u);
}

TEST(PrefsCommand, SavesTheWholeFileInKeyOrder) {
  const auto dir = std::filesystem::temp_directory_path() / ("osprane-prefs-cmd-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  {
    Session s;
    ASSERT_TRUE(s.open_library(dir, false));
    EXPECT_NE(outcome(s, "library.preferences", "{}").find(R"("persistent":true)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "prefs.json"));
    EXPECT_NE(outcome(s, "library.preferences", R"({"cacheMb":512})").find(R"("cacheMb":512)"), std::string::npos);
    EXPECT_NE(outcome(s, "library.holdView", R"({"on":true})").find("true"), std::string::npos);
  }
  std::ifstream in(dir / "prefs.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto read = library::read_prefs_file(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->cache_mb, 512u);
  EXPECT_TRUE(read->hold_view);
  std::filesystem::remove_all(dir);
}

TEST(ActivityCommands, ListAndCancel) {
  Session s;
  EXPECT_EQ(outcome(s, "activity.list", "{}"), R"({"tasks":[]})");
  EXPECT_EQ(outcome(s, "activity.cancel", R"({"all":true})"), R"({"cancelled":0})");
  for (const char* bad : {R"({})", R"({"id":-1})", R"({"id":2.5})", R"({"id":"7"})", R"({"all":false})"}) {
    EXPECT_EQ(outcome(s, "activity.cancel", bad), "invalid parameters for `activity.cancel`: id or all") << bad;
  }
  auto fixed = s.activity.start("import", "Importing", activity::TaskCancel::none());
  auto stoppable = s.activity.start("export", "Exporting", activity::TaskCancel::fresh());
  EXPECT_NE(outcome(s, "activity.list", "{}").find("Exporting"), std::string::npos);
  EXPECT_EQ(outcome(s, "activity.cancel", "{\"id\":" + std::to_string(fixed.id()) + "}"),
            "invalid parameters for `activity.cancel`: Importing can't be cancelled");
  EXPECT_EQ(outcome(s, "activity.cancel", R"({"id":999})"), "invalid parameters for `activity.cancel`: no task 999");
  EXPECT_EQ(outcome(s, "activity.cancel", "{\"id\":" + std::to_string(stoppable.id()) + "}"), R"({"cancelled":1})");
  EXPECT_TRUE(stoppable.is_cancelled());
}

TEST(LibraryInfoCommands, InMemoryAndOnDisk) {
  Session s;
  fixtures::add_photos(s, 2);
  auto info = s.execute("library.info", json::Value::object());
  ASSERT_TRUE(info);
  EXPECT_EQ(*info->find("photos")->if_u64(), 2u);
  EXPECT_EQ(info->find("persistent")->if_bool() != nullptr && *info->find("persistent")->if_bool(), false);
  EXPECT_EQ(info->find("path"), nullptr);
  EXPECT_TRUE(info->find("cache")->find("disk")->is_null());
  EXPECT_FALSE(s.execute("library.compact", json::Value::object()));
  EXPECT_EQ(outcome(s, "library.clearPreviews", "{}"), "null");

  const auto dir = std::filesystem::temp_directory_path() / ("osprane-info-cmd-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  Session d;
  ASSERT_TRUE(d.open_library(dir, false));
  fixtures::add_photos(d, 1);
  EXPECT_EQ(outcome(d, "library.compact", "{}"), "null");
  auto on_disk = d.execute("library.info", json::Value::object());
  ASSERT_TRUE(on_disk);
  for (const char* key : {"path", "seq", "snapshotSeq", "logRecords", "logBytes", "lastError", "settingsWarnings",
                          "unsavedOps", "unsavedError", "forgotLocal", "persistence", "load"}) {
    EXPECT_NE(on_disk->find(key), nullptr) << key;
  }
  EXPECT_EQ(*on_disk->find("load")->find("created")->if_bool(), true);
  EXPECT_FALSE(on_disk->find("cache")->find("disk")->is_null());
  d = Session();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace osprane::engine
