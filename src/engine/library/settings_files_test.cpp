#include "engine/library/settings_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "json/value.h"

namespace osprane::engine::library {
namespace {

std::vector<std::string> top_keys(const std::string& text) {
  auto content = json::parse_content(text);
  EXPECT_TRUE(content.has_value());
  std::vector<std::string> keys;
  if (const auto* members = content ? content->if_object() : nullptr) {
    for (const auto& [key, value] : *members) keys.push_back(key);
  }
  return keys;
}

TEST(PrefsFile, DefaultsWriteAllKeysInOrder) {
  PrefsFile defaults;
  defaults.forget_local_days = 30;
  const std::string text = write_prefs_file(defaults);
  const std::vector<std::string> expected = {
      "xmp",         "lastExport",     "exportPresets",  "printTemplates", "metadataPresets", "filterPresets",
      "curvePresets", "maskEffects",   "maskToolEffects", "labelSets",     "lutProfiles",     "keywordSets",
      "keywordSet",  "recentKeywords", "import",          "cacheMb",       "smartPreviewsDir", "forgetLocalDays",
      "slideshow",   "slideLayout",    "slideOverlays",   "slideTitles",   "holdView"};
  EXPECT_EQ(top_keys(text), expected);
  EXPECT_EQ(expected.size(), kPrefsKeys);
  EXPECT_NE(text.find("\n  \"lastExport\": null,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"exportPresets\": [],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"maskToolEffects\": {},\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"forgetLocalDays\": 30,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"naming\": \"stem\""), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  auto back = read_prefs_file(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, defaults);
}

TEST(PrefsFile, EmptyObjectIsAllDefaults) {
  auto read = read_prefs_file("{}");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, PrefsFile{});
  EXPECT_FALSE(read->forget_local_days.has_value());
  EXPECT_TRUE(read->slideshow.repeat);
  EXPECT_EQ(read->slideshow.slide_duration, 4.0);
}

TEST(PrefsFile, LastExportAlias) {
  auto main_name = read_prefs_file(R"({"lastExport":{"format":"jpeg"}})");
  auto alias = read_prefs_file(R"({"last_export":{"format":"jpeg"}})");
  ASSERT_TRUE(main_name.has_value());
  ASSERT_TRUE(alias.has_value()) << alias.error().display();
  EXPECT_EQ(*main_name, *alias);
  ASSERT_TRUE(alias->last_export.has_value());
  for (const char* both : {R"({"lastExport":1,"last_export":2})", R"({"last_export":1,"last_export":2})",
                           R"({"last_export":1,"lastExport":2})"}) {
    auto read = read_prefs_file(both);
    ASSERT_FALSE(read.has_value()) << both;
    EXPECT_NE(read.error().display().find("duplicate field `lastExport`"), std::string::npos)
        << read.error().display();
  }
}

struct Damaged {
  const char* text;
  const char* says;
};

TEST(PrefsFile, WrongValuesDamageTheWholeFile) {
  const Damaged cases[] = {
      {R"({"exportPresets":null})", "invalid type: null"},
      {R"({"cacheMb":-1})", ""},
      {R"({"cacheMb":2048.5})", ""},
      {R"({"cacheMb":4294967296})", ""},
      {R"({"forgetLocalDays":-3})", ""},
      {R"({"holdView":"yes"})", "invalid type"},
      {R"({"holdView":true,"holdView":false})", "duplicate field `holdView`"},
      {R"({"xmp":{"naming":"sideways"}})", "sideways"},
      {R"({"import":{"cameras":[{"camera":5}]}})", "invalid type"},
      {R"({"labelSets":[{"name":"x","names":["a","b"]}]})", ""},
      {R"({"keywordSets":[{"name":"x"}]})", "missing field `keywords`"},
      {R"({"lutProfiles":[{"id":"lut:a","name":"a","group":"g"}]})", "missing field `file`"},
      {R"({"slideshow":{"fadeColor":[1,2]}})", ""},
      {R"(5)", "expected struct PrefsFile"},
      {R"("prefs")", "expected struct PrefsFile"},
      {R"({} x)", "trailing characters"},
      {"", ""},
      {"   \n", ""},
      {R"([{},null,[],[],[],[],[],[],{},[],[],[],null,[],{},0,null,null,{},{},{},{},false,1])", ""},
  };
  for (const auto& c : cases) {
    auto read = read_prefs_file(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_NE(read.error().display().find(c.says), std::string::npos) << c.text << " -> " << read.error().display();
  }
}

TEST(PrefsFile, AcceptedForms) {
  // Unknown keys at any depth are skipped; null where a value may be none.
  auto read = read_prefs_file(
      R"({"whatever":{"deep":[1,{"x":null}]},"forgetLocalDays":null,"keywordSet":null,"smartPreviewsDir":null,)"
      R"("lastExport":null,"forgetLocalDays2":1,"cacheMb":4294967295})");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(read->cache_mb, 4294967295u);
  EXPECT_FALSE(read->forget_local_days.has_value());

  auto large = read_prefs_file(R"({"forgetLocalDays":100000,"cacheMb":5000000})");
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->forget_local_days, 100000u);
  EXPECT_EQ(large->cache_mb, 5000000u);

  // The array form: values in key order, missing trailing ones default.
  auto array = read_prefs_file(R"([{"autoWrite":true,"naming":"full"},{"format":"png"}])");
  ASSERT_TRUE(array.has_value()) << array.error().display();
  EXPECT_TRUE(array->xmp.auto_write);
  EXPECT_EQ(array->xmp.naming, sidecar::SidecarNaming::Full);
  EXPECT_TRUE(array->last_export.has_value());
}

TEST(PrefsFile, FullRecordRoundTrips) {
  PrefsFile p;
  p.xmp = {true, sidecar::SidecarNaming::Full};
  p.last_export = json::parse(R"({"format":"jpeg","quality":90})").value();
  p.export_presets.push_back({"Web", json::parse(R"({"longEdge":2048})").value()});
  p.print_templates.push_back({"A4", json::parse(R"({"page":{"size":"a4"}})").value()});
  p.metadata_presets.push_back({"Studio", {{"creator", json::Value("Ann")}}});
  p.filter_presets.push_back({"Picks", {}});
  p.curve_presets.push_back({"S", {{0.0, 0.0}, {0.25, 0.2}, {1.0, 1.0}}, {}, {}, {}, false});
  masks::MaskEffect effect;
  effect.name = "Brighten";
  effect.adjust.exposure = 0.5;
  effect.brush = masks::BrushSettings{};
  p.mask_effects.push_back(effect);
  p.mask_tool_effects = {{"brush", "Brighten"}, {"a", "b"}};
  p.label_sets.push_back({"Review", {"Reject", "Needs Work", "", "", "Print"}});
  p.lut_profiles.push_back({"lut:film", "Film", "Imported", "/lib/Profiles/film.cube"});
  p.keyword_sets.push_back({"Travel", {"sea", "sun"}});
  p.keyword_set = "Travel";
  p.recent_keywords = {"sea"};
  p.import_defaults.raw_preset = "look.a";
  p.import_defaults.cameras.push_back({"Sony ILCE-1", std::nullopt});
  p.import_defaults.copyright = "© Ann";
  p.cache_mb = 512;
  p.smart_previews_dir = "/srv/previews";
  p.forget_local_days = 0;
  p.slideshow.fade_color = std::array<std::uint8_t, 3>{255, 165, 0};
  p.slide_layout = {{"zoomToFill", json::Value(true)}};
  p.hold_view = true;
  const std::string text = write_prefs_file(p);
  auto back = read_prefs_file(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(write_prefs_file(*back), text);
  EXPECT_LT(text.find("\"a\": \"b\""), text.find("\"brush\": \"Brighten\""));
}

TEST(SettingsRecords, ViewAndPresetsFiles) {
  auto empty_view = read_view_file("{}");
  ASSERT_TRUE(empty_view.has_value());
  EXPECT_EQ(*empty_view, ViewFile{});
  auto bad_view = read_view_file("[1]");
  ASSERT_FALSE(bad_view.has_value());
  auto wrong = read_view_file("7");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().display().find("struct ViewFile"), std::string::npos);
  auto wrong_presets = read_presets_file("true");
  ASSERT_FALSE(wrong_presets.has_value());
  EXPECT_NE(wrong_presets.error().display().find("struct PresetsFile"), std::string::npos);
  auto twice = read_presets_file(R"({"favorites":[],"favorites":[]})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().display().find("duplicate field `favorites`"), std::string::npos);

  PresetsFile presets;
  presets.favorites = {"qv.a"};
  presets.profile_recent = {"qv.color"};
  auto back = read_presets_file(write_presets_file(presets));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, presets);

  ViewFile view;
  view.library_folder = "/photos/2024";
  view.selection = view::Selection::single(3);
  view.browse = view::Browse{"/photos", true};
  auto view_back = read_view_file(write_view_file(view));
  ASSERT_TRUE(view_back.has_value()) << view_back.error().display();
  EXPECT_EQ(*view_back, view);
}

TEST(SettingsRecords, BytesHash) {
  EXPECT_EQ(bytes_hash("abc"), bytes_hash(std::string("abc")));
  EXPECT_NE(bytes_hash("abc"), bytes_hash("abd"));
  EXPECT_EQ(bytes_hash(""), base::siphash13(0, 0, std::string(8, '\0')));
}

}  // namespace
}  // namespace osprane::engine::library
