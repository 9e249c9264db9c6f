// The curve-preset, LUT-profile and profile-menu commands run through the
// session, on libraries in memory and on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/cmd/curves.h"
#include "engine/cmd/lut_profiles.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/codec.h"
#include "json/value.h"
#include "pipeline/lut.h"

namespace osprane::engine::cmd {
namespace {

namespace fs = std::filesystem;
using curves::CurvePoints;
using curves::CurvePreset;

json::Value obj(std::string_view text) { return json::parse(text).value(); }

std::string error_of(const CommandResult& result) { return result ? std::string() : result.error().display(); }

struct LooksTemp {
  fs::path root;
  explicit LooksTemp(std::string_view tag) {
    root = fs::temp_directory_path() / ("osprane-looks-" + std::string(tag) + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~LooksTemp() {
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

// A memory library with three photos, photo 1 active.
struct Looks : fixtures::MemLibrary {
  Looks() : MemLibrary(3) { session.selection.active = 1; }
  const develop::settings::DevelopSettings& settings() { return *session.develop_of(1); }
  void set_master(std::vector<geom::Point> points) {
    auto s = settings();
    s.curve.master = std::move(points);
    ASSERT_TRUE(session.set_develop(1, s, "Tone Curve"));
  }
};

// ---- Point-curve presets -----------------------------------------------------

TEST(CurvePresets, Normalising) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<CurvePoints, CurvePoints> cases[] = {
      {{{0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0}}, {}},
      {{{0.3, 0.2}, {0.3000001, 0.9}}, {}},
      {{{1.5, -0.2}, {0.0, 0.5}}, {{0.0, 0.5}, {1.0, 0.0}}},
      {{{nan, 0.5}, {0.0, 0.1}, {0.5, 0.7}}, {{0.0, 0.1}, {0.5, 0.7}}},
      {{{0.5, 0.6}, {0.1, 0.1}, {0.5000005, 0.9}}, {{0.1, 0.1}, {0.5, 0.6}}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(curves::normalize(in), out);
}

TEST(CurvePresets, ListSaveApplyDelete) {
  Looks t;
  auto listed = t.session.execute("curve.presets", obj("{}"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->find("presets")->if_array()->size(), 3u);
  EXPECT_EQ(*listed->find("current"), json::Value("Linear"));
  EXPECT_EQ(*(*listed->find("presets")->if_array())[0].find("builtin"), json::Value(true));

  EXPECT_EQ(error_of(t.session.execute("curve.savePreset", obj(R"({"name":"medium contrast"})"))),
            "invalid parameters for `curve.savePreset`: `medium contrast` is a built-in preset: choose another name");
  EXPECT_EQ(error_of(t.session.execute("curve.savePreset", obj(R"({"name":"  "})"))),
            "invalid parameters for `curve.savePreset`: missing `name`");
  EXPECT_EQ(error_of(t.session.execute("curve.savePreset", obj(R"({"name":"Mine"})"))),
            "invalid parameters for `curve.savePreset`: the point curve is linear: shape it first");
  EXPECT_TRUE(t.session.curve_presets.empty());

  t.set_master({{0.0, 0.1}, {1.0, 0.9}});
  ASSERT_TRUE(t.session.execute("curve.savePreset", obj(R"({"name":"Fade"})")));
  ASSERT_TRUE(t.session.execute("curve.savePreset", obj(R"({"name":"Other"})")));
  t.set_master({{0.0, 0.2}, {1.0, 0.8}});
  auto saved = t.session.execute("curve.savePreset", obj(R"({"name":" FADE "})"));
  ASSERT_TRUE(saved);
  ASSERT_EQ(t.session.curve_presets.size(), 2u);
  EXPECT_EQ(t.session.curve_presets[0].name, "FADE");
  EXPECT_EQ(t.session.curve_presets[0].master, (CurvePoints{{0.0, 0.2}, {1.0, 0.8}}));
  EXPECT_EQ(*saved->find("current"), json::Value("FADE"));

  auto before = t.settings();
  before.curve.shadows = 12.0;
  ASSERT_TRUE(t.session.set_develop(1, before, "Shadows"));
  ASSERT_TRUE(t.session.execute("curve.applyPreset", obj(R"({"name":"strong CONTRAST"})")));
  EXPECT_EQ(t.session.undo.back().label, "Point Curve: Strong Contrast");
  EXPECT_EQ(t.settings().curve.master.size(), 5u);
  EXPECT_EQ(t.settings().curve.master[1].y, 0.14);
  EXPECT_EQ(t.settings().curve.shadows, 12.0);
  EXPECT_EQ(error_of(t.session.execute("curve.applyPreset", obj(R"({"name":"nope"})"))),
            "invalid parameters for `curve.applyPreset`: no curve preset `nope`");

  EXPECT_EQ(error_of(t.session.execute("curve.deletePreset", obj(R"({"name":"linear"})"))),
            "invalid parameters for `curve.deletePreset`: built-in presets can't be deleted");
  ASSERT_TRUE(t.session.execute("curve.deletePreset", obj(R"({"name":"fade"})")));
  EXPECT_EQ(t.session.curve_presets.size(), 1u);
  EXPECT_EQ(error_of(t.session.execute("curve.deletePreset", obj(R"({"name":"fade"})"))),
            "invalid parameters for `curve.deletePreset`: no curve preset `fade`");

  t.session.selection.active.reset();
  EXPECT_TRUE(t.session.execute("curve.presets", obj("{}"))->find("current")->is_null());
}

TEST(CurvePresets, ResetChannels) {
  struct Case {
    const char* channel;
    bool master_empty, red_empty;
    double refine, shadows;
    std::string label;
  };
  const Case cases[] = {
      {"rgb", true, false, 50.0, 10.0, "Reset Tone Curve (rgb)"},
      {"luma", true, false, 50.0, 10.0, "Reset Tone Curve (luma)"},
      {"red", false, true, 50.0, 10.0, "Reset Tone Curve (red)"},
      {"point", true, true, 50.0, 10.0, "Reset Tone Curve (point)"},
      {"parametric", false, false, 50.0, 0.0, "Reset Tone Curve (parametric)"},
      {"all", true, true, 100.0, 0.0, "Reset Tone Curve"},
  };
  for (const auto& c : cases) {
    Looks t;
    auto s = t.settings();
    s.curve.master = {{0.0, 0.1}, {1.0, 1.0}};
    s.curve.red = {{0.0, 0.2}, {1.0, 1.0}};
    s.curve.refine_saturation = 50.0;
    s.curve.shadows = 10.0;
    s.curve.split_mid = 40.0;
    ASSERT_TRUE(t.session.set_develop(1, s, "x"));
    auto reset = t.session.execute("curve.reset", obj(std::string(R"({"channel":")") + c.channel + "\"}"));
    ASSERT_TRUE(reset) << c.channel;
    EXPECT_EQ(t.settings().curve.master.empty(), c.master_empty) << c.channel;
    EXPECT_EQ(t.settings().curve.red.empty(), c.red_empty) << c.channel;
    EXPECT_EQ(t.settings().curve.refine_saturation, c.refine) << c.channel;
    EXPECT_EQ(t.settings().curve.shadows, c.shadows) << c.channel;
    EXPECT_EQ(t.session.undo.back().label, c.label);
  }
  Looks t;
  EXPECT_EQ(error_of(t.session.execute("curve.reset", obj(R"({"channel":"Red"})"))),
            "invalid parameters for `curve.reset`: unknown channel `Red` (one of all, point, parametric, master, red, "
            "green, blue)");
}

TEST(CurvePresetFiles, ExactBytesAndReadingCases) {
  CurvePreset one{"S", {{0.0, 0.0}, {0.25, 0.2}}, {}, {}, {}, true};
  EXPECT_EQ(curves::to_file(std::span(&one, 1)),
            "{\n  \"format\": \"osprane.curvePresets\",\n  \"presets\": [\n    {\n      \"blue\": [],\n"
            "      \"green\": [],\n      \"master\": [\n        [\n          0.0,\n          0.0\n        ],\n"
            "        [\n          0.25,\n          0.2\n        ]\n      ],\n      \"name\": \"S\",\n"
            "      \"red\": []\n    }\n  ],\n  \"version\": 1\n}");
  auto back = curves::parse_file(curves::to_file(std::span(&one, 1)));
  ASSERT_TRUE(back.has_value());
  one.builtin = false;
  EXPECT_EQ(*back, std::vector<CurvePreset>{one});

  const std::pair<std::string_view, std::string_view> failing[] = {
      {R"({"presets":"x"})", "not a curve preset file: "},
      {R"({"format":"osprane.curvePresets","version":1})", "no curve presets in the file"},
      {"5", "not a curve preset file"},
      {"{", "not a curve preset file: "},
      {R"([{"name":"a","name":"b"}])", "duplicate field `name`"},
      {R"([{"name":"a","master":[[0,1,2]]}])", "not a curve preset file: "},
      {R"([["a",[],[],[],[],false,7]])", "not a curve preset file: "},
  };
  for (const auto& [text, error] : failing) {
    auto read = curves::parse_file(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_NE(read.error().find(error), std::string::npos) << text << " -> " << read.error();
  }
  EXPECT_EQ(curves::parse_file(R"({"name":"One","master":[[0,0],[1,0.5]],"extra":1})")->size(), 1u);
  EXPECT_EQ(curves::parse_file(R"([{"name":"A"},{"name":" "},["B"]])")->size(), 2u);
}

TEST(CurvePresetFiles, ExportAndImportThroughCommands) {
  LooksTemp tmp("qvcurve");
  Looks t;
  EXPECT_EQ(error_of(t.session.execute("curve.exportPresets", obj(R"({"path":"x"})"))),
            "invalid parameters for `curve.exportPresets`: no curve presets to export (save one first, or pass names)");
  const std::string base = (tmp.root / "mine").string();
  EXPECT_EQ(error_of(t.session.execute("curve.exportPresets",
                                       json::parse(R"({"path":")" + base + R"(","names":[]})").value())),
            "invalid parameters for `curve.exportPresets`: no curve presets to export (save one first, or pass names)");
  auto exported = t.session.execute(
      "curve.exportPresets", json::parse(R"({"path":")" + base + R"(","names":["medium contrast"]})").value());
  ASSERT_TRUE(exported) << error_of(exported);
  EXPECT_EQ(*exported->find("path"), json::Value(base + ".qvcurve"));
  EXPECT_EQ(*exported->find("count"), json::Value(std::uint64_t{1}));
  EXPECT_EQ(slurp(base + ".qvcurve").find("builtin"), std::string::npos);

  const std::string missing = (tmp.root / "none.qvcurve").string();
  auto imported = t.session.execute(
      "curve.importPresets", json::parse(R"({"paths":[")" + missing + R"(",7],"path":")" + base + ".qvcurve\"}").value());
  ASSERT_TRUE(imported) << error_of(imported);
  EXPECT_EQ(*imported->find("imported"), obj(R"j(["Medium Contrast (imported)"])j"));
  ASSERT_EQ(imported->find("failed")->if_array()->size(), 1u);
  EXPECT_EQ((*imported->find("failed")->if_array())[0].if_array()->front(), json::Value(missing));

  // Importing twice keeps one of each; a user export re-imports equal.
  ASSERT_TRUE(t.session.execute("curve.importPresets", json::parse(R"({"path":")" + base + ".qvcurve\"}").value()));
  ASSERT_EQ(t.session.curve_presets.size(), 1u);
  t.session.curve_presets.push_back({"Wave", {{0.0, 0.1}, {0.4, 0.6}, {1.0, 0.9}}, {{0.0, 0.0}, {1.0, 0.7}}, {}, {}, false});
  const std::string all = (tmp.root / "all.qvcurve").string();
  ASSERT_TRUE(t.session.execute("curve.exportPresets", json::parse(R"({"path":")" + all + "\"}").value()));
  const auto kept = t.session.curve_presets;
  t.session.curve_presets.clear();
  ASSERT_TRUE(t.session.execute("curve.importPresets", json::parse(R"({"path":")" + all + "\"}").value()));
  EXPECT_EQ(t.session.curve_presets, kept);

  put(tmp.root / "bad.qvcurve", R"({"presets":"x"})");
  auto bad = t.session.execute("curve.importPresets",
                               json::parse(R"({"path":")" + (tmp.root / "bad.qvcurve").string() + "\"}").value());
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->find("failed")->if_array()->size(), 1u);
  EXPECT_EQ(error_of(t.session.execute("curve.importPresets", obj("{}"))),
            "invalid parameters for `curve.importPresets`: missing `path` / `paths`");
}

// ---- LUT profiles --------------------------------------------------------------

std::string cube_text(std::string_view title) {
  std::string text;
  if (!title.empty()) text += "TITLE \"" + std::string(title) + "\"\n";
  text += "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) text += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
  return text;
}

json::Value paths_of(std::initializer_list<fs::path> paths) {
  json::Value list = json::Value::array();
  for (const auto& p : paths) list.push_back(p.string());
  json::Value params = json::Value::object();
  params.insert("paths", std::move(list));
  return params;
}

struct DiskLibrary {
  LooksTemp tmp;
  fs::path dir;
  Session session;
  explicit DiskLibrary(std::string_view tag) : tmp(tag), dir(tmp.root / "Lib") {
    fs::create_directories(dir);
    auto opened = session.open_library(dir, false);
    EXPECT_TRUE(opened.has_value());
  }
};

TEST(LutProfiles, ImportGroupsIdsAndFailures) {
  DiskLibrary lib("lut-import");
  const fs::path luts = lib.tmp.root / "src" / "LUTs";
  put(luts / "Teal.cube", cube_text(""));
  put(luts / "Film" / "Kodak.cube", cube_text("Kodak 2383"));
  put(luts / ".hidden.cube", cube_text(""));
  put(luts / "notes.txt", "not a lut");
  put(lib.tmp.root / "src" / "Plain.txt", "not a lut");

  json::Value params = paths_of({luts, lib.tmp.root / "src" / "Plain.txt"});
  params.if_object()->at("paths").push_back(7);
  params.if_object()->at("paths").push_back(nullptr);
  auto result = lib.session.execute("profile.import", params);
  ASSERT_TRUE(result) << error_of(result);
  const auto& imported = *result->find("imported")->if_array();
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_EQ(imported[0], obj(R"({"group":"Film","id":"lut:film-kodak-2383","name":"Kodak 2383"})"));
  EXPECT_EQ(imported[1], obj(R"({"group":"LUTs","id":"lut:luts-teal","name":"Teal"})"));
  ASSERT_EQ(result->find("failed")->if_array()->size(), 1u);
  EXPECT_EQ((*result->find("failed")->if_array())[0].if_array()->front(), json::Value("Plain"));
  EXPECT_TRUE(fs::is_regular_file(lib.dir / "Profiles" / "film-kodak-2383.cube"));
  EXPECT_NE(pipeline::lut::get("lut:luts-teal"), nullptr);

  // The same single file twice: Imported group, a second id and copy.
  put(lib.tmp.root / "Teal.cube", cube_text(" "));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(lib.session.execute("profile.import", paths_of({lib.tmp.root / "Teal.cube"})));
  EXPECT_EQ(lib.session.lut_profiles[2].id, "lut:imported-teal");
  EXPECT_EQ(lib.session.lut_profiles[3].id, "lut:imported-teal-2");
  EXPECT_TRUE(fs::is_regular_file(lib.dir / "Profiles" / "imported-teal-2.cube"));
  EXPECT_NE(slurp(lib.dir / "prefs.json").find("lut:imported-teal-2"), std::string::npos);

  EXPECT_EQ(error_of(lib.session.execute("profile.import", obj(R"({"paths":[3]})"))),
            "invalid parameters for `profile.import`: no paths");
}

TEST(LutProfiles, MenuListsImportedGroupsAfterBuiltIn) {
  Session s;
  s.lut_profiles = {{"lut:z1", "Z one", "Zeta", "/x"}, {"lut:a1", "A one", "Alpha", "/y"}, {"lut:z2", "Z two", "Zeta", "/z"}};
  s.profile_favorites = {"lut:a1", "qv.vivid", "lut:gone"};
  for (auto id : {"qv.color", "lut:z2", "qv.mono", "lut:gone"}) s.note_profile_used(id);
  auto menu = s.profile_menu();
  const auto& groups = *menu.find("groups")->if_array();
  ASSERT_EQ(groups.size(), 7u);
  EXPECT_EQ(*groups[5].find("name"), json::Value("Alpha"));
  EXPECT_EQ(*groups[6].find("name"), json::Value("Zeta"));
  EXPECT_EQ(groups[6].find("profiles")->if_array()->size(), 2u);
  EXPECT_EQ(*groups[6].find("imported"), json::Value(true));
  EXPECT_EQ(groups[0].find("imported"), nullptr);
  const auto& favorites = *menu.find("favorites")->if_array();
  ASSERT_EQ(favorites.size(), 2u);
  EXPECT_EQ(*favorites[0].find("imported"), json::Value(true));
  const auto& recent = *menu.find("recent")->if_array();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(*recent[0].find("id"), json::Value("qv.mono"));

  Session r;
  for (auto id : {"A", "B", "C", "D", "E", "F"}) r.note_profile_used(id);
  EXPECT_EQ(r.profile_recent, (std::vector<std::string>{"F", "E", "D", "C", "B"}));
  r.note_profile_used("C");
  EXPECT_EQ(r.profile_recent, (std::vector<std::string>{"C", "F", "E", "D", "B"}));

  EXPECT_FALSE(s.profile_info("qv.nope").has_value());
  EXPECT_EQ(s.profile_info("lut:a1"), (std::pair<std::string, std::string>{"A one", "Alpha"}));
  EXPECT_EQ(s.profile_info("qv.bw.soft"), (std::pair<std::string, std::string>{"Mono Soft", "B&W"}));
  auto listed = s.execute("profiles.list", obj("{}"));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->if_array()->size(), 25u);
  EXPECT_EQ(*(*listed->if_array())[22].find("imported"), json::Value(true));
}

// Without a library folder the copies go to a private folder of ours: a
// link another user planted under the old shared name is never followed.
TEST(LutProfiles, WithoutALibraryCopiesGoToAPrivateFolder) {
  LooksTemp tmp("lut-private");
  const fs::path victim = tmp.root / "victim.txt";
  put(victim, "precious");
  const fs::path planted = fs::temp_directory_path() / "osprane-imported-planted.cube";
  std::error_code ec;
  fs::remove(planted, ec);
  fs::create_symlink(victim, planted);
  put(tmp.root / "Planted.cube", cube_text(""));

  Session s;
  auto result = s.execute("profile.import", paths_of({tmp.root / "Planted.cube"}));
  ASSERT_TRUE(result) << error_of(result);
  ASSERT_EQ(s.lut_profiles.size(), 1u);
  const fs::path copy = s.lut_profiles[0].file;
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_NE(copy, planted);
  EXPECT_EQ(copy.filename(), "osprane-imported-planted.cube");
  struct stat st {};
  ASSERT_EQ(::lstat(copy.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(slurp(copy), cube_text(""));

  // Deleting removes the profile but never a file outside a Profiles folder.
  ASSERT_TRUE(s.execute("profile.deleteImported", obj(R"({"id":"lut:imported-planted"})")));
  EXPECT_TRUE(s.lut_profiles.empty());
  EXPECT_EQ(pipeline::lut::get("lut:imported-planted"), nullptr);
  fs::remove(planted, ec);
}

TEST(LutProfiles, DeleteOnlyTouchesCopiesInsideProfiles) {
  DiskLibrary lib("lut-delete");
  const fs::path victim = lib.tmp.root / "victim.cube";
  put(victim, cube_text(""));
  const fs::path profiles = lib.dir / "Profiles";
  put(profiles / "real.cube", cube_text(""));
  put(profiles / "notes.txt", "keep");
  fs::create_symlink(victim, profiles / "link.cube");
  lib.session.lut_profiles = {
      {"lut:escape", "Escape", "Imported", (profiles / ".." / ".." / "victim.cube").string()},
      {"lut:link", "Link", "Imported", (profiles / "link.cube").string()},
      {"lut:txt", "Text", "Imported", (profiles / "notes.txt").string()},
      {"lut:real", "Real", "Imported", (profiles / "real.cube").string()},
  };
  for (auto id : {"lut:escape", "lut:link", "lut:txt", "lut:real"}) {
    auto deleted = lib.session.execute("profile.deleteImported", json::parse(std::string(R"({"id":")") + id + "\"}").value());
    ASSERT_TRUE(deleted) << id << error_of(deleted);
    EXPECT_EQ(*deleted, json::parse(std::string(R"({"deleted":")") + id + "\"}").value());
  }
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::is_symlink(profiles / "link.cube"));
  EXPECT_TRUE(fs::exists(profiles / "notes.txt"));
  EXPECT_FALSE(fs::exists(profiles / "real.cube"));
  EXPECT_EQ(error_of(lib.session.execute("profile.deleteImported", obj(R"({"id":"lut:real"})"))),
            "invalid parameters for `profile.deleteImported`: no imported profile `lut:real`");
  EXPECT_EQ(error_of(lib.session.execute("profile.deleteImported", obj(R"({"id":5})"))),
            "invalid parameters for `profile.deleteImported`: missing id");
}

// A FIFO or a device named in prefs.json must not hold up the opening.
TEST(LutProfiles, RegisteringAtOpeningSkipsWhatIsNoRegularFile) {
  LooksTemp tmp("lut-open");
  const fs::path dir = tmp.root / "Lib";
  fs::create_directories(dir / "Profiles");
  const fs::path fifo = tmp.root / "pipe.cube";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  put(dir / "Profiles" / "good.cube", cube_text(""));
  put(dir / "prefs.json", R"({"lutProfiles":[
      {"id":"lut:fifo","name":"F","group":"G","file":")" + fifo.string() + R"("},
      {"id":"lut:zero","name":"Z","group":"G","file":"/dev/zero"},
      {"id":"lut:gone","name":"M","group":"G","file":")" + (dir / "Profiles" / "gone.cube").string() + R"("},
      {"id":"lut:good-open","name":"Good","group":"G","file":")" + (dir / "Profiles" / "good.cube").string() + R"("}]})");
  Session s;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.open_library(dir, false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(s.lut_profiles.size(), 4u);
  EXPECT_EQ(pipeline::lut::get("lut:fifo"), nullptr);
  EXPECT_EQ(pipeline::lut::get("lut:zero"), nullptr);
  EXPECT_EQ(pipeline::lut::get("lut:gone"), nullptr);
  EXPECT_NE(pipeline::lut::get("lut:good-open"), nullptr);
}

// ---- Preset files ---------------------------------------------------------------

std::string qvpreset_of(std::string_view presets_json) {
  return R"({"format":"osprane.preset","version":1,"presets":)" + std::string(presets_json) + "}";
}

json::Value import_params(std::initializer_list<fs::path> paths, std::string_view extra = "") {
  json::Value params = paths_of(paths);
  if (!extra.empty()) {
    const json::Value more = obj(extra);
    for (const auto& [k, v] : *more.if_object()) params.insert(k, v);
  }
  return params;
}

TEST(PresetFiles, ImportDuplicatesIdsAndDryRuns) {
  LooksTemp tmp("preset-import");
  const fs::path file = tmp.root / "mine.qvpreset";
  put(file, qvpreset_of(R"([{"id":"","name":"Warm","group":"Film","settings":{"light":{"exposure":0.5}}},
                            {"id":"qv.warm-glow","name":"Copy","group":"Film","settings":{"light":{"exposure":1.0}}}])"));
  Session s;
  const auto builtins = s.presets.size();

  auto dry = s.execute("preset.import", import_params({file}, R"({"dryRun":true})"));
  ASSERT_TRUE(dry) << error_of(dry);
  EXPECT_EQ(s.presets.size(), builtins);
  EXPECT_EQ(*dry->find("skipped"), json::Value(std::uint64_t{0}));
  EXPECT_EQ(*(*dry->find("imported")->if_array())[1].find("id"), json::Value("qv.warm-glow"));

  auto first = s.execute("preset.import", import_params({file}));
  ASSERT_TRUE(first) << error_of(first);
  const auto& entries = *first->find("imported")->if_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(*entries[0].find("id"), json::Value("user.film-warm"));
  EXPECT_EQ(*entries[1].find("id"), json::Value("user.film-copy"));
  EXPECT_EQ(*entries[0].find("file"), json::Value(file.string()));
  EXPECT_TRUE(entries[0].find("profile")->is_null());
  EXPECT_EQ(*first->find("effects"), json::Value::array());
  EXPECT_EQ(s.presets.size(), builtins + 2);

  auto again = s.execute("preset.import", import_params({file}));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->find("imported")->if_array()->empty());
  EXPECT_EQ(*again->find("skipped"), json::Value(std::uint64_t{2}));

  // Same name and group, other settings: kept under the next free id.
  put(file, qvpreset_of(R"([{"id":"user.film-warm","name":"Warm","group":"Film","settings":{"light":{"exposure":0.7}}}])"));
  auto other = s.execute("preset.import", import_params({file}));
  ASSERT_TRUE(other);
  EXPECT_EQ(*(*other->find("imported")->if_array())[0].find("id"), json::Value("user.film-warm-2"));

  // A group of blanks counts as absent; a padded one is used trimmed.
  put(file, qvpreset_of(R"([{"id":"a","name":"G","group":"Orig","settings":{"light":{"exposure":0.1}}}])"));
  auto blank = s.execute("preset.import", import_params({file}, R"({"group":"   ","dryRun":true})"));
  EXPECT_EQ(*(*blank->find("imported")->if_array())[0].find("group"), json::Value("Orig"));
  auto padded = s.execute("preset.import", import_params({file}, R"({"group":" Mine ","dryRun":true})"));
  EXPECT_EQ(*(*padded->find("imported")->if_array())[0].find("group"), json::Value("Mine"));

  auto missing = s.execute("preset.import", import_params({tmp.root / "none.qvpreset"}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->find("failed")->if_array()->size(), 1u);
  EXPECT_EQ(error_of(s.execute("preset.import", obj(R"({"paths":[1]})"))),
            "invalid parameters for `preset.import`: no paths");
}

TEST(PresetFiles, FolderHintsGiveGroups) {
  LooksTemp tmp("preset-folder");
  const fs::path moods = tmp.root / "Moods";
  put(moods / "Film" / "a.qvpreset", qvpreset_of(R"([{"id":"a","name":"A","group":"","settings":{"color":{"saturation":5.0}}}])"));
  put(moods / "top.qvpreset", qvpreset_of(R"([{"id":"t","name":"T","group":"","settings":{"color":{"saturation":6.0}}}])"));
  put(moods / "Film" / "skip.txt", "x");
  Session s;
  for (const std::string& given : {moods.string(), moods.string() + "/"}) {
    auto from_folder = s.execute("preset.import", import_params({given}, R"({"dryRun":true})"));
    ASSERT_TRUE(from_folder);
    const auto& entries = *from_folder->find("imported")->if_array();
    ASSERT_EQ(entries.size(), 2u) << given;
    EXPECT_EQ(*entries[0].find("group"), json::Value("Film")) << given;
    EXPECT_EQ(*entries[1].find("group"), json::Value("Moods")) << given;
  }
  auto direct = s.execute("preset.import", import_params({moods / "Film" / "a.qvpreset"}, R"({"dryRun":true})"));
  EXPECT_EQ(*(*direct->find("imported")->if_array())[0].find("group"), json::Value("Imported Presets"));
}

TEST(PresetFiles, ExportChoosesAndRoundTrips) {
  LooksTemp tmp("preset-export");
  Session s;
  EXPECT_EQ(error_of(s.execute("preset.export", obj(R"({"path":" "})"))),
            "invalid parameters for `preset.export`: missing path");
  const std::string mine = (tmp.root / "presets" / "mine").string();
  EXPECT_EQ(error_of(s.execute("preset.export", json::parse(R"({"path":")" + mine + "\"}").value())),
            "invalid parameters for `preset.export`: no presets to export (create one first, or pass ids/group)");
  develop::presets::Preset user;
  user.name = "Warm";
  user.group = "B&W";
  user.settings = obj(R"({"light":{"exposure":0.5}})");
  ASSERT_EQ(s.add_presets({user}), std::vector<std::string>{"user.b-w-warm"});

  auto all_user = s.execute("preset.export", json::parse(R"({"path":")" + mine + "\"}").value());
  ASSERT_TRUE(all_user) << error_of(all_user);
  EXPECT_EQ(*all_user->find("path"), json::Value(mine + ".qvpreset"));
  EXPECT_EQ(*all_user->find("count"), json::Value(std::uint64_t{1}));
  auto bw = s.execute("preset.export", json::parse(R"({"path":")" + mine + R"(","group":"B&W"})").value());
  EXPECT_EQ(*bw->find("count"), json::Value(std::uint64_t{5}));

  // What was written reads back into another session unchanged; the
  // copies of built-in looks equal the ones it holds and are skipped.
  Session other;
  auto back = other.execute("preset.import", import_params({mine + ".qvpreset"}));
  ASSERT_TRUE(back) << error_of(back);
  ASSERT_EQ(back->find("imported")->if_array()->size(), 1u);
  EXPECT_EQ(*back->find("skipped"), json::Value(std::uint64_t{4}));
  EXPECT_EQ(other.presets.back().settings, user.settings);
  EXPECT_FALSE(other.presets.back().builtin);
}

}  // namespace
}  // namespace osprane::engine::cmd
