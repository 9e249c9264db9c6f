// mask.importEffects, mask.exportEffects and the mask-effect hand-off of
// preset.import on real folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/cmd/mask_effect_files.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "engine/testing/zip_files.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine::cmd::effect_files_test {
namespace {

namespace fs = std::filesystem;
namespace files = mask_effect_files;

json::Value obj(std::string_view text) { return json::parse(text).value(); }
std::string error_of(const CommandResult& result) { return result ? std::string() : result.error().display(); }

struct ImportTemp {
  fs::path root;
  explicit ImportTemp(std::string_view tag) {
    root = fs::temp_directory_path() / ("osprane-effect-files-" + std::string(tag) + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~ImportTemp() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lr_template(std::string_view title, std::string_view values) {
  return "s = { title = \"" + std::string(title) + "\", type = \"LocalizedAdjustmentPreset\", value = { " +
         std::string(values) + " } }";
}

const fs::path kSoftenSkin = "../shared/data/presets/lrtemplate/pedro_Soften_Skin.lrtemplate";

fs::path shared_file(const fs::path& relative) {
  for (fs::path base : {fs::path("."), fs::path(".."), fs::path("../.."), fs::path("../../.."), fs::path("/work/main")}) {
    if (fs::exists(base / relative)) return base / relative;
  }
  return {};
}

struct Lib : fixtures::MemLibrary {
  Lib() : MemLibrary(1) { session.selection.active = 1; }
  CommandResult run(std::string_view id, const json::Value& params) { return session.execute(id, params); }
};

json::Value paths_param(std::initializer_list<std::string> paths, std::string_view extra = "") {
  json::Value params = extra.empty() ? json::Value::object() : obj(extra);
  json::Value list = json::Value::array();
  for (const auto& p : paths) list.push_back(p);
  params.insert("paths", std::move(list));
  return params;
}

TEST(MaskEffectImport, SoftenSkinByBothCommands) {
  const fs::path file = shared_file(kSoftenSkin);
  if (file.empty()) GTEST_SKIP() << "../shared/data/presets is absent: the Lightroom sample templates are needed";
  for (std::string_view command : {"mask.importEffects", "preset.import"}) {
    Lib lib;
    auto out = lib.run(command, paths_param({file.string()}));
    ASSERT_TRUE(out) << error_of(out);
    const auto* list = out->find(command == "preset.import" ? "effects" : "imported");
    ASSERT_TRUE(list && list->if_array() && list->if_array()->size() == 1) << json::print(*out);
    ASSERT_EQ(lib.session.mask_effects.size(), 1u);
    const auto& effect = lib.session.mask_effects[0];
    EXPECT_EQ(effect.name, "Soften Skin");
    EXPECT_DOUBLE_EQ(effect.adjust.clarity, -100.0);
    EXPECT_DOUBLE_EQ(effect.adjust.sharpness, 25.0);
    EXPECT_TRUE(effect.extra.empty());
    if (command == "preset.import") {
      EXPECT_TRUE(out->find("imported")->if_array()->empty()) << "a local template is no develop preset";
    }
  }
}

TEST(MaskEffectImport, FoldersZipsDividersAndFailures) {
  ImportTemp temp("walk");
  const fs::path top = temp.root / "Presets" / "Local Adjustments";
  put(top / "Portrait" / "10 div.lrtemplate", lr_template("10 ----- DETAIL ----- 10", ""));
  put(top / "Portrait" / "11 sharpen.lrtemplate", lr_template("11 Sharpen", "sharpness = 0.3"));
  put(top / "Portrait" / "05 warm.lrtemplate", lr_template("05 Warm", "temperature = 0.2"));
  put(top / "Portrait" / "dev.lrtemplate", "s = { type = \"Develop\", value = {} }");
  put(top / "loose.lrtemplate", lr_template("Loose", "exposure2012 = 0.1"));
  fs::path deep = top;
  for (int i = 0; i < 8; ++i) deep /= "d" + std::to_string(i);
  put(deep / "eight.lrtemplate", lr_template("Eight", "exposure2012 = 0.1"));
  put(deep / "d8" / "nine.lrtemplate", lr_template("Nine", "exposure2012 = 0.1"));
  put(top / "own.qveffect", R"({"name": "Own", "group": "Kept", "adjust": {"clarity": 5}})");
  namespace zf = testing::zip_files;
  const auto zip = zf::archive({zf::stored("Tone/a.lrtemplate", lr_template("Zipped", "clarity2012 = 0.2")),
                                zf::stored("readme.txt", "hello")});
  put(temp.root / "Bundle Looks.zip", std::string(zip.begin(), zip.end()));
  put(temp.root / "photo.png", "png");

  Lib lib;
  auto out = lib.run("mask.importEffects",
                     paths_param({top.string(), (temp.root / "Bundle Looks.zip").string(), (temp.root / "photo.png").string(),
                                  (temp.root / "missing.xmp").string()}));
  ASSERT_TRUE(out) << error_of(out);
  std::map<std::string, std::string> groups;
  for (const auto& e : *out->find("imported")->if_array()) {
    groups[*e.find("name")->if_string()] = *e.find("group")->if_string();
  }
  EXPECT_EQ(groups.size(), 6u) << json::print(*out);
  EXPECT_EQ(groups["11 Sharpen"], "Detail");
  EXPECT_EQ(groups["05 Warm"], "Portrait");
  EXPECT_EQ(groups["Loose"], "");
  EXPECT_EQ(groups["Own"], "Kept");
  EXPECT_EQ(groups["Zipped"], "Tone");
  EXPECT_TRUE(groups.contains("Eight"));
  EXPECT_FALSE(groups.contains("Nine"));
  ASSERT_EQ(out->find("dividers")->if_array()->size(), 1u);
  const auto& failed = *out->find("failed")->if_array();
  ASSERT_EQ(failed.size(), 2u) << json::print(*out);
  EXPECT_EQ(failed[0].if_array()->at(1), json::Value("not a local adjustment preset"));
  EXPECT_EQ(lib.session.mask_effects.size(), 6u);

  // Dry runs change nothing; a second import gives the same list.
  Lib dry;
  auto dry_out = dry.run("mask.importEffects", paths_param({top.string()}, R"({"dryRun": true})"));
  ASSERT_TRUE(dry_out);
  EXPECT_TRUE(dry.session.mask_effects.empty());
  const auto before = lib.session.mask_effects;
  ASSERT_TRUE(lib.run("mask.importEffects", paths_param({top.string(), (temp.root / "Bundle Looks.zip").string()})));
  EXPECT_EQ(lib.session.mask_effects, before);
}

TEST(MaskEffectImport, ImportedNameReplacesKeepingTheStar) {
  ImportTemp temp("star");
  put(temp.root / "a.qveffect", R"([{"name": "warm", "adjust": {"temp": 10}}])");
  Lib lib;
  engine::masks::MaskEffect stored;
  stored.name = "Warm";
  stored.favorite = true;
  lib.session.mask_effects.push_back(stored);
  engine::masks::MaskEffect divider;
  divider.name = "10 ----- DETAIL ----- 10";
  lib.session.mask_effects.push_back(divider);
  put(temp.root / "10.lrtemplate", lr_template("10 ----- DETAIL ----- 10", ""));
  ASSERT_TRUE(lib.run("mask.importEffects", paths_param({(temp.root / "a.qveffect").string(), (temp.root / "10.lrtemplate").string()})));
  ASSERT_EQ(lib.session.mask_effects.size(), 1u);
  EXPECT_EQ(lib.session.mask_effects[0].name, "warm");
  EXPECT_TRUE(lib.session.mask_effects[0].favorite);
  EXPECT_EQ(lib.session.mask_effects[0].adjust.temp, 10);
}

TEST(MaskEffectExport, WritesAFileThatReadsBackEqual) {
  ImportTemp temp("export");
  Lib lib;
  engine::masks::MaskEffect a;
  a.name = "Warm";
  a.adjust.temp = 20;
  a.group = "Tone";
  a.extra["grain"] = 3.0;
  engine::masks::MaskEffect b;
  b.name = "Plain";
  lib.session.mask_effects = {a, b};
  const fs::path target = temp.root / "new" / "folder" / "mine";
  json::Value params = obj(R"({"group": ""})");
  params.insert("path", target.string());
  auto out = lib.run("mask.exportEffects", params);
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("count"), json::Value(std::uint64_t{1}));
  EXPECT_EQ(*out->find("path"), json::Value(target.string() + ".qveffect"));
  auto read = files::parse_file(slurp(target.string() + ".qveffect"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::vector<engine::masks::MaskEffect>{b});

  params = obj(R"({})");
  params.insert("path", (temp.root / "all.qveffect").string());
  ASSERT_TRUE(lib.run("mask.exportEffects", params));
  Lib other;
  ASSERT_TRUE(other.run("mask.importEffects", paths_param({(temp.root / "all.qveffect").string()})));
  EXPECT_EQ(other.session.mask_effects, lib.session.mask_effects);

  params = obj(R"({"names": []})");
  params.insert("path", (temp.root / "none").string());
  EXPECT_EQ(error_of(lib.run("mask.exportEffects", params)),
            "invalid parameters for `mask.exportEffects`: no effect presets to export");
  EXPECT_EQ(error_of(lib.run("mask.exportEffects", obj(R"({"path": "  "})"))),
            "invalid parameters for `mask.exportEffects`: missing `path`");
}

}  // namespace
}  // namespace osprane::engine::cmd::effect_files_test
