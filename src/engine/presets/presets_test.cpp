// The built-in looks and profiles checked against their tables, the
// .qvpreset file both ways, slugs and the folder expansion of imports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "develop/controls.h"
#include "engine/presets/builtin.h"
#include "engine/presets/preset_files.h"
#include "engine/presets/profiles.h"
#include "engine/walk/walk.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine::presets {
namespace {

namespace fs = std::filesystem;

struct LookRow {
  std::string_view id;
  std::string_view name;
  std::string_view group;
  std::size_t fields;  // leaves of the settings object
};

// The whole list in order with the number of values each look sets.
constexpr LookRow kLookRows[] = {
    {"qv.warm-glow", "Warm Glow", "Color", 6},
    {"qv.cool-morning", "Cool Morning", "Color", 8},
    {"qv.teal-orange", "Teal & Orange", "Color", 9},
    {"qv.vivid-pop", "Vivid Pop", "Color", 6},
    {"qv.soft-pastel", "Soft Pastel", "Color", 7},
    {"qv.faded-matte", "Faded Matte", "Film", 7},
    {"qv.warm-film", "Warm Film", "Film", 11},
    {"qv.muted-film", "Muted Film", "Film", 5},
    {"qv.bw-high-contrast", "High Contrast B&W", "B&W", 7},
    {"qv.bw-soft", "Soft B&W", "B&W", 4},
    {"qv.bw-selenium", "Selenium Tone", "B&W", 8},
    {"qv.crisp-landscape", "Crisp Landscape", "Landscape", 7},
    {"qv.golden-hour", "Golden Hour", "Landscape", 9},
    {"qv.blue-hour", "Blue Hour Boost", "Landscape", 11},
    {"qv.soft-skin", "Soft Skin", "Portrait", 7},
    {"qv.bright-airy", "Bright & Airy", "Portrait", 7},
    {"qv.moody", "Moody", "Style", 9},
    {"qv.cinematic", "Cinematic", "Style", 10},
    {"qv.moody-portrait", "Moody Portrait", "Portrait", 8},
    {"qv.golden-glow", "Golden Glow", "Portrait", 8},
    {"qv.clean-studio", "Clean Studio", "Portrait", 5},
    {"qv.crisp-vista", "Crisp Vista", "Landscape", 7},
    {"qv.deep-sky", "Deep Sky", "Landscape", 5},
    {"qv.lush-greens", "Lush Greens", "Landscape", 7},
    {"qv.desert-warmth", "Desert Warmth", "Landscape", 9},
    {"qv.misty-morning", "Misty Morning", "Landscape", 8},
    {"qv.gritty-street", "Gritty Street", "Urban", 6},
    {"qv.neon-night", "Neon Night", "Urban", 10},
    {"qv.concrete-cool", "Concrete Cool", "Urban", 9},
    {"qv.faded-urban", "Faded Urban", "Urban", 6},
    {"qv.fresh-bright", "Fresh & Bright", "Food", 5},
    {"qv.warm-table", "Warm Table", "Food", 6},
    {"qv.dark-moody-food", "Dark & Moody", "Food", 6},
    {"qv.autumn-gold", "Autumn Gold", "Seasons", 8},
    {"qv.winter-blue", "Winter Blue", "Seasons", 8},
    {"qv.spring-fresh", "Spring Fresh", "Seasons", 6},
    {"qv.summer-haze", "Summer Haze", "Seasons", 6},
    {"qv.instant-70s", "Instant \u201970s", "Vintage", 13},
    {"qv.cross-process", "Cross Process", "Vintage", 8},
    {"qv.bleach-bypass", "Bleach Bypass", "Vintage", 4},
    {"qv.bw-sepia", "Sepia Tone", "B&W", 8},
};

// Every leaf of a settings object as (dotted path, value).
void leaves(const json::Value& value, const std::string& path,
            std::vector<std::pair<std::string, json::Value>>& out) {
  if (const auto* object = value.if_object()) {
    for (const auto& [key, child] : *object) leaves(child, path.empty() ? key : path + "." + key, out);
    return;
  }
  out.emplace_back(path, value);
}

TEST(BuiltinLooks, ListMatchesTheTableInOrder) {
  const auto looks = builtin();
  ASSERT_EQ(looks.size(), std::size(kLookRows));
  std::set<std::string> ids, names;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    SCOPED_TRACE(looks[i].id);
    EXPECT_EQ(looks[i].id, kLookRows[i].id);
    EXPECT_EQ(looks[i].name, kLookRows[i].name);
    EXPECT_EQ(looks[i].group, kLookRows[i].group);
    EXPECT_TRUE(looks[i].builtin);
    EXPECT_FALSE(looks[i].favorite);
    EXPECT_TRUE(ids.insert(looks[i].id).second);
    EXPECT_TRUE(names.insert(looks[i].name).second);
    std::vector<std::pair<std::string, json::Value>> all;
    leaves(looks[i].settings, "", all);
    EXPECT_EQ(all.size(), kLookRows[i].fields);
    for (const auto& [path, value] : all) {
      if (path == "wb.mode") {
        EXPECT_EQ(value, json::Value("custom"));
        continue;
      }
      if (path == "treatment") {
        EXPECT_EQ(value, json::Value("bw"));
        continue;
      }
      // Whole values too are held as floating-point numbers, inside the
      // range of the control of the same dotted id.
      ASSERT_NE(value.if_f64(), nullptr) << path;
      std::string control = path.starts_with("bw_mix.") ? "bw." + path.substr(7) : path;
      const auto* row = develop::controls::find(control);
      ASSERT_NE(row, nullptr) << control;
      EXPECT_GE(*value.if_f64(), row->min) << path;
      EXPECT_LE(*value.if_f64(), row->max) << path;
    }
  }
  EXPECT_EQ(looks[37].name.size(), 14u);
  EXPECT_EQ(looks[37].id, "qv.instant-70s");
}

TEST(BuiltinLooks, WrittenFormAndIndependence) {
  const auto looks = builtin();
  EXPECT_EQ(json::print(looks[0].settings),
            R"({"color":{"vibrance":18.0},"light":{"contrast":8.0,"shadows":12.0},)"
            R"("wb":{"mode":"custom","temp":7200.0,"tint":8.0}})");
  auto again = builtin();
  again[0].favorite = true;
  (*again[1].settings.if_object())["color"] = json::Value(1.0);
  EXPECT_EQ(builtin(), looks);
  EXPECT_FALSE(looks[0].favorite);
  EXPECT_EQ(looks[30].settings.find("light")->find("exposure")->if_f64()[0], 0.25);
  EXPECT_EQ(looks[32].settings.find("light")->find("exposure")->if_f64()[0], -0.3);
}

TEST(BuiltinLooks, ApplyingWithAnAmount) {
  const auto looks = builtin();
  develop::settings::DevelopSettings photo;
  photo.mixer.aqua.hue = 7.0;

  auto half = looks[11].apply(photo, 0.5);  // crisp-landscape
  ASSERT_TRUE(half.has_value());
  EXPECT_DOUBLE_EQ(half->light.highlights, -22.5);
  auto full = looks[11].apply(photo, 1.0);
  EXPECT_EQ(full->light.highlights, -45.0);

  auto golden = looks[12].apply(photo, 1.0);
  EXPECT_EQ(golden->wb.mode, develop::settings::WbMode::Custom);
  EXPECT_EQ(golden->wb.temp, 7600.0);
  EXPECT_EQ(golden->wb.tint, 12.0);
  EXPECT_EQ(golden->wb.scale, develop::settings::WbScale::Legacy);

  // Below half the texts stay, numbers blend.
  auto soft = looks[9].apply(photo, 0.4);  // bw-soft
  EXPECT_EQ(soft->treatment, photo.treatment);
  auto soft_half = looks[9].apply(photo, 0.5);
  EXPECT_EQ(soft_half->treatment, develop::settings::Treatment::Bw);

  // Bleach Bypass leaves what it does not name alone.
  auto bleach = looks[39].apply(photo, 1.0);
  EXPECT_EQ(bleach->mixer, photo.mixer);
  EXPECT_EQ(bleach->color.saturation, -40.0);
  photo.light.contrast = 10.0;
  EXPECT_DOUBLE_EQ(looks[39].apply(photo, 0.5)->light.contrast, 22.5);
}

TEST(BuiltinProfiles, LookupGroupsAndItems) {
  EXPECT_EQ(profiles::kBuiltinProfiles.size(), 22u);
  for (const auto& info : profiles::kBuiltinProfiles) EXPECT_EQ(profile(info.id), info);
  for (std::string_view other : {"QV.COLOR", "qv.color ", "qv.bw", "", "qv.warm-glow"}) {
    EXPECT_FALSE(profile(other).has_value()) << other;
  }
  EXPECT_EQ(profile("qv.color")->name, "Color");
  EXPECT_EQ(profile_groups(), (std::vector<std::string_view>{"Basic", "Film", "Cinematic", "Muted", "B&W"}));
  const std::vector<std::string> favorites{"qv.bw.soft"};
  auto items = profile_menu_items("B&W", favorites);
  ASSERT_EQ(items.if_array()->size(), 4u);
  const char* order[] = {"qv.bw.mono-rich", "qv.bw.red-filter", "qv.bw.soft", "qv.bw.sepia"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& item = (*items.if_array())[i];
    EXPECT_EQ(*item.find("id"), json::Value(order[i]));
    EXPECT_EQ(*item.find("favorite"), json::Value(i == 2));
    EXPECT_EQ(item.find("imported"), nullptr);
  }
  EXPECT_TRUE(profile_menu_items("basic", favorites).if_array()->empty());
  EXPECT_TRUE(profile_rows("Nope").empty());
}

// ---- Preset files ----------------------------------------------------------

Preset sample_preset() {
  Preset p;
  p.id = "user.film-warm";
  p.name = "Warm \u00e9t\u00e9";
  p.group = "Film";
  p.settings = json::parse(R"({"light":{"exposure":0.5},"wb":{"temp":5000.0}})").value();
  p.favorite = true;
  p.builtin = true;
  return p;
}

TEST(PresetFile, WritesAndReadsBack) {
  EXPECT_EQ(to_qvpreset({}), "{\n  \"format\": \"osprane.preset\",\n  \"version\": 1,\n  \"presets\": []\n}");
  auto empty = parse_preset_file("a.qvpreset", to_qvpreset({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  const Preset p = sample_preset();
  const std::string text = to_qvpreset(std::span(&p, 1));
  EXPECT_NE(text.find("\u00e9t\u00e9"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
  auto back = parse_preset_file("x.qvpreset", text);
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->size(), 1u);
  Preset expected = p;
  expected.favorite = expected.builtin = false;
  EXPECT_EQ((*back)[0], expected);
}

TEST(PresetFile, ReadingCases) {
  struct Case {
    const char* path;
    std::string text;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"look.XMP", R"({"id":"a","name":"n","group":"g","settings":{}})", "no develop settings in this XMP file"},
      {"look.qvpreset", "<x/>", "not a preset file: "},
      {"look.json", "", "not a preset file: "},
      {"look", "\xEF\xBB\xBF\xEF\xBB\xBF\n\n  <x:xmpmeta/>", "no develop settings in this XMP file"},
      {"a.qvpreset", R"({"format":"other.preset","version":1,"presets":[]})", "unknown preset format `other.preset`"},
      {"a.qvpreset", R"({"format":"osprane.preset","presets":[]})", "missing field `version`"},
      {"a.qvpreset", R"({"format":"osprane.preset","version":-1,"presets":[]})", "u32"},
      {"a.qvpreset", R"({"format":"osprane.preset","version":1.5,"presets":[]})", "u32"},
      {"a.qvpreset", R"({"format":"osprane.preset","version":4294967296,"presets":[]})", "u32"},
      {"a.qvpreset", R"({"name":"n","group":"g","settings":{}})", "missing field `id`"},
      {"a.qvpreset", R"([{"id":"1","name":"A","group":"","settings":{}},{"id":"2","name":"B","group":"","settings":null}])",
       "preset `B` has no settings object"},
  };
  for (const auto& c : cases) {
    auto read = parse_preset_file(c.path, c.text);
    ASSERT_FALSE(read.has_value()) << c.path << " " << c.text;
    if (c.error.ends_with(": ") || c.error == "u32" || c.error.starts_with("missing field")) {
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    } else {
      EXPECT_EQ(read.error(), c.error);
    }
  }
  auto later = parse_preset_file("a.qvpreset", R"({"format":"osprane.preset","version":7,"presets":[]})");
  EXPECT_TRUE(later.has_value());

  auto two = parse_preset_file(
      "dir/My Looks.json",
      R"([{"id":"1","name":"","group":" ","settings":{},"favorite":true,"builtin":true},
          {"id":"2","name":"  ","group":"","settings":{}}])");
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  for (const auto& p : *two) {
    EXPECT_EQ(p.name, "My Looks");
    EXPECT_EQ(p.group, "Imported Presets");
    EXPECT_FALSE(p.favorite);
    EXPECT_FALSE(p.builtin);
  }
}

TEST(PresetFile, Slugs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\u00dcn\u00efcode", "n-code"}, {"ABC 123", "abc-123"},  {"", "preset"},
      {"Warm Film (2)!", "warm-film-2"}, {"Caf\u00e9 Noir", "caf-noir"}, {"--", "preset"},
      {"Film-Warm", "film-warm"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slug(in), out) << in;
}

struct TempDir {
  fs::path root;
  explicit TempDir(std::string_view tag) {
    root = fs::temp_directory_path() / ("osprane-presets-" + std::string(tag) + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(PresetFile, FolderExpansion) {
  TempDir tmp("expand");
  touch(tmp.root / "a.XMP");
  touch(tmp.root / "b.txt");
  touch(tmp.root / ".hidden.qvpreset");
  touch(tmp.root / "sub" / "c.lrtemplate");
  touch(tmp.root / ".dot" / "d.xmp");
  const std::vector<std::string> given{tmp.root.string(), (tmp.root / "missing.bin").string()};
  EXPECT_EQ(expand_preset_paths(given),
            (std::vector<std::string>{(tmp.root / "a.XMP").string(), (tmp.root / "sub" / "c.lrtemplate").string(),
                                      (tmp.root / "missing.bin").string()}));
}

TEST(FolderWalk, OrderLinksDepthAndLimits) {
  TempDir tmp("walk");
  const fs::path luts = tmp.root / "LUTs";
  touch(luts / "Teal.cube");
  touch(luts / "Film" / "Kodak.cube");
  fs::create_directory_symlink(luts, luts / "Film" / "loop");
  const walk::Filter cubes = [](const fs::path& p) { return walk::lower_extension(p) == "cube"; };
  auto walked = walk::walk(luts, std::nullopt, 32, 1000000, nullptr, cubes);
  EXPECT_EQ(walked.files, (std::vector<fs::path>{luts / "Film" / "Kodak.cube", luts / "Teal.cube"}));
  EXPECT_FALSE(walked.truncated);

  // The excluded folder's subtree is not entered.
  auto without = walk::walk(luts, luts / "Film", 32, 1000000, nullptr, cubes);
  EXPECT_EQ(without.files, std::vector<fs::path>{luts / "Teal.cube"});

  // Folders 32 levels down are not read.
  fs::path deep = tmp.root / "deep";
  for (int i = 0; i < 32; ++i) deep /= "d";
  touch(deep / "x.cube");
  touch(deep.parent_path() / "y.cube");
  auto bounded = walk::walk(tmp.root / "deep", std::nullopt, 32, 1000000, nullptr, cubes);
  EXPECT_EQ(bounded.files, std::vector<fs::path>{deep.parent_path() / "y.cube"});
  EXPECT_TRUE(bounded.truncated);

  auto few = walk::walk(luts, std::nullopt, 32, 2, nullptr, cubes);
  EXPECT_TRUE(few.truncated);
  EXPECT_EQ(few.examined, 2u);

  // The observer sees hidden entries; they are still not collected.
  touch(luts / ".secret.cube");
  std::vector<std::string> seen;
  const walk::Observer observer = [&](const fs::path& folder, const std::vector<walk::Entry>& entries, bool) {
    if (folder == luts) {
      for (const auto& e : entries) seen.push_back(e.name);
    }
  };
  auto observed = walk::walk(luts, std::nullopt, 32, 1000000, &observer, cubes);
  EXPECT_NE(std::find(seen.begin(), seen.end(), ".secret.cube"), seen.end());
  EXPECT_EQ(observed.files.size(), 2u);
}

}  // namespace
}  // namespace osprane::engine::presets
