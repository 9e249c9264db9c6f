// Saved mask effects: the record's operations, menu order, the effect
// files of three kinds, grouping by folders and divider presets, and the
// commands through the session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/cmd/mask_effect_files.h"
#include "engine/cmd/mask_effects.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "engine/testing/zip_files.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine::cmd::effects_test {
namespace {

namespace fs = std::filesystem;
using engine::masks::BrushSettings;
using engine::masks::MaskEffect;
namespace files = mask_effect_files;

json::Value obj(std::string_view text) { return json::parse(text).value(); }
std::string error_of(const CommandResult& result) { return result ? std::string() : result.error().display(); }

struct EffectTemp {
  fs::path root;
  explicit EffectTemp(std::string_view tag) {
    root = fs::temp_directory_path() / ("osprane-effects-" + std::string(tag) + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~EffectTemp() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

MaskEffect effect_named(std::string name) {
  MaskEffect e;
  e.name = std::move(name);
  return e;
}

// ---- The record ----

TEST(MaskEffectRecord, NormalisedFieldLists) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> want;
  };
  std::vector<std::string> all(engine::masks::kEffectFields.begin(), engine::masks::kEffectFields.end());
  std::reverse(all.begin(), all.end());
  const std::vector<Case> cases = {
      {{"saturation", "temp", "saturation"}, {"temp", "saturation"}},
      {{"color_sat"}, {"color_hue", "color_sat"}},
      {{"color_sat", "exposure", "whatever", "exposure"}, {"exposure", "color_hue", "color_sat"}},
      {all, {}},
      {{"Exposure", "amount"}, {}},
  };
  for (const auto& c : cases) {
    MaskEffect e = effect_named("x");
    e.fields = c.given;
    EXPECT_EQ(e.normalized().fields, c.want);
  }
}

TEST(MaskEffectRecord, NormalisedValuesAndBrush) {
  MaskEffect e = effect_named("  Warm  ");
  e.group = " Portrait\t";
  e.adjust.amount = 40;
  e.adjust.exposure = 9;
  e.adjust.color_hue = -5;
  e.adjust.clarity = std::nan("");
  e.brush = BrushSettings{1.0, -3.0, 0.0, std::numeric_limits<double>::infinity(), true};
  auto n = e.normalized();
  EXPECT_EQ(n.name, "Warm");
  EXPECT_EQ(n.group, "Portrait");
  EXPECT_EQ(n.adjust.amount, 100);
  EXPECT_EQ(n.adjust.exposure, 4);
  EXPECT_EQ(n.adjust.color_hue, 0);
  EXPECT_EQ(n.adjust.clarity, 0);
  EXPECT_EQ(*n.brush, (BrushSettings{0.5, 0.0, 1.0, 100.0, true}));
  e.with_amount = true;
  e.adjust.amount = 250;
  EXPECT_EQ(e.normalized().adjust.amount, 200);
  e.adjust.amount = 40;
  EXPECT_EQ(e.normalized().adjust.amount, 40);
}

TEST(MaskEffectRecord, ApplyMatchAndEmptiness) {
  MaskEffect e = effect_named("Exp");
  e.adjust.exposure = 0.5;
  e.adjust.clarity = 20;
  e.fields = {"exposure"};
  develop::settings::LocalAdjustments mask;
  mask.clarity = -7;
  mask.amount = 60;
  auto applied = e.apply(mask);
  EXPECT_EQ(applied.exposure, 0.5);
  EXPECT_EQ(applied.clarity, -7);
  EXPECT_EQ(applied.amount, 60);
  e.with_amount = true;
  e.adjust.amount = 30;
  EXPECT_EQ(e.apply(mask).amount, 30);

  MaskEffect all = effect_named("All");
  all.adjust.exposure = 0.5000005;
  develop::settings::LocalAdjustments candidate;
  candidate.exposure = 0.5;
  candidate.amount = 10;
  EXPECT_TRUE(all.matches(candidate));
  all.adjust.exposure = 0.500002;
  EXPECT_FALSE(all.matches(candidate));
  all.adjust.exposure = 0.5;
  all.adjust.color_hue = 100;  // no saturation on either side: the hue is free
  EXPECT_TRUE(all.matches(candidate));
  candidate.color_sat = 5;
  EXPECT_FALSE(all.matches(candidate));

  MaskEffect empty = effect_named("Empty");
  EXPECT_TRUE(empty.is_empty());
  empty.adjust.color_hue = 200;
  EXPECT_TRUE(empty.is_empty());
  empty.fields = {"temp"};
  empty.adjust.tint = 10;
  EXPECT_TRUE(empty.is_empty());
  empty.extra["grain"] = 10.0;
  EXPECT_FALSE(empty.is_empty());
}

TEST(MaskEffectRecord, JsonKeyOrderAndArrayForm) {
  MaskEffect e = effect_named("Soft");
  e.group = "Skin";
  e.favorite = true;
  const std::string pretty = json::to_text(e);
  EXPECT_LT(pretty.find("\"name\""), pretty.find("\"adjust\""));
  EXPECT_LT(pretty.find("\"adjust\""), pretty.find("\"group\""));
  EXPECT_EQ(pretty.find("\"fields\""), std::string::npos);
  auto from_array = json::from_text<MaskEffect>(R"(["Soft"])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->name, "Soft");
  EXPECT_EQ(from_array->adjust.amount, 100);
}

// ---- Menu order ----

TEST(MaskEffectOrder, NaturalCompare) {
  struct Case {
    std::string_view a, b;
    int want;  // -1 less, 0 equal, 1 greater
  };
  const std::vector<Case> cases = {
      {"Portrait 2", "Portrait 10", -1}, {"A", "a", -1},  {"x007", "x7", -1}, {"1a", "10", -1},
      {"\xC3\x84", "\xC3\xA4", -1},        {"b", "B", 1},    {"same", "same", 0}, {"9", "10", -1},
      {"Portrait", "Portrait 1", -1},
  };
  for (const auto& c : cases) {
    const auto got = mask_effects::natural_cmp(c.a, c.b);
    const int sign = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.want) << c.a << " vs " << c.b;
  }
}

TEST(MaskEffectOrder, MenuGroups) {
  std::vector<MaskEffect> effects = {effect_named("B2"), effect_named("x"), effect_named("b10")};
  effects[0].group = "Portrait";
  effects[2].group = "portrait";
  const auto order = mask_effects::menu_order(effects);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].first, "");
  EXPECT_EQ(order[0].second, (std::vector<std::size_t>{1}));
  EXPECT_EQ(order[1].first, "Portrait");
  EXPECT_EQ(order[1].second, (std::vector<std::size_t>{0, 2}));
}

// ---- Effect files ----

TEST(MaskEffectFile, ParseCases) {
  struct Case {
    std::string_view bytes;
    std::string_view error;  // prefix; empty for success
  };
  const std::vector<Case> cases = {
      {"[]", "no effect presets in the file"},
      {R"([{"name": "  "}])", "no effect presets in the file"},
      {R"({"effects": {}})", "not an effect preset file: "},
      {R"({"format": "other", "effects": []})", "no effect presets in the file"},
      {"42", "not an effect preset file"},
      {R"({"name": "a", "name": "b"})", "not an effect preset file: "},
      {"\xEF\xBB\xBF{\"name\": \"a\"}", "not an effect preset file: "},
      {R"({"name": "a", "brush": 3})", "not an effect preset file: "},
  };
  for (const auto& c : cases) {
    auto read = files::parse_file(c.bytes);
    ASSERT_FALSE(read) << c.bytes;
    EXPECT_TRUE(read.error().starts_with(c.error)) << c.bytes << " -> " << read.error();
  }
  auto one = files::parse_file(R"({"name": "Soft", "adjust": {"clarity": -30}, "brush": {}})");
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].adjust.clarity, -30);
  EXPECT_EQ((*one)[0].adjust.amount, 100);
  EXPECT_TRUE((*one)[0].fields.empty());
  EXPECT_EQ(*(*one)[0].brush, BrushSettings{});
  auto no_brush = files::parse_file(R"({"name": "a", "brush": null})");
  ASSERT_TRUE(no_brush);
  EXPECT_FALSE((*no_brush)[0].brush);
}

TEST(MaskEffectFile, WrittenFileReadsBackEqual) {
  MaskEffect a = effect_named("Warm");
  a.adjust.temp = 30;
  a.group = "Tone";
  a.favorite = true;
  a.fields = {"temp"};
  a.brush = BrushSettings{0.1, 20, 50, 80, true};
  a.extra["grain"] = 12.0;
  MaskEffect b = effect_named("Cool");
  b.adjust.temp = -30;
  b.with_amount = true;
  b.adjust.amount = 70;
  const std::vector<MaskEffect> effects = {a, b};
  const std::string text = files::to_file(effects);
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_LT(text.find("\"effects\""), text.find("\"format\""));
  EXPECT_LT(text.find("\"adjust\""), text.find("\"with_amount\""));
  EXPECT_NE(text.find("\"osprane.maskEffects\""), std::string::npos);
  auto back = files::parse_file(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, effects);
}

TEST(MaskEffectFile, KindsByExtension) {
  EXPECT_EQ(files::ext_of("a/b.XMP"), "xmp");
  EXPECT_EQ(files::ext_of(".qveffect"), "");
  EXPECT_EQ(files::stem_of(".qveffect"), ".qveffect");
  EXPECT_FALSE(files::parse_bytes(".qveffect", R"({"name": "a"})"));
  EXPECT_FALSE(files::parse_bytes("a.png", "x"));
  EXPECT_TRUE(files::parse_bytes("a.QVEFFECT", R"({"name": "a"})"));
  // An ordinary sidecar is no local preset.
  EXPECT_FALSE(files::parse_bytes("IMG_1.xmp", R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" crs:Exposure2012="+0.5"/></rdf:RDF></x:xmpmeta>)"));
}

std::string local_xmp(std::string_view attributes, std::string_view body = "") {
  return std::string(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" )") +
         std::string(attributes) + ">" + std::string(body) + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(MaskEffectFile, CameraRawLocalPresets) {
  auto exposure = files::parse_bytes("Bright.xmp", local_xmp(R"(crs:LocalExposure2012="+0.25")"));
  ASSERT_TRUE(exposure && *exposure);
  ASSERT_EQ((*exposure)->size(), 1u);
  EXPECT_EQ((**exposure)[0].first.name, "Bright");
  EXPECT_DOUBLE_EQ((**exposure)[0].first.adjust.exposure, 1.0);
  EXPECT_TRUE((**exposure)[0].second.empty());

  auto grain = files::parse_bytes(
      "g.xmp", local_xmp(R"(crs:Name=" Grainy " crs:Group="   " crs:LocalGrain="+12" crs:LocalToningLuminance="0.000000" crs:LocalWhatever="abc")"));
  ASSERT_TRUE(grain && *grain);
  const auto& [effect, labels] = (**grain)[0];
  EXPECT_EQ(effect.name, "Grainy");
  EXPECT_EQ(effect.group, "");
  ASSERT_EQ(effect.extra.size(), 2u);
  EXPECT_EQ(effect.extra.at("LocalGrain"), json::Value(12.0));
  EXPECT_EQ(effect.extra.at("LocalWhatever"), json::Value("abc"));
  EXPECT_EQ(labels, (std::vector<std::string>{"Grain", "Whatever"}));

  const std::string structured = local_xmp(
      R"(crs:PresetType="LOCAL")",
      R"(<crs:MaskGroupBasedCorrections><rdf:Seq/></crs:MaskGroupBasedCorrections><crs:GradientBasedCorrections><rdf:Seq><rdf:li><rdf:Description crs:LocalClarity2012="0.3"/></rdf:li></rdf:Seq></crs:GradientBasedCorrections>)");
  auto gradient = files::parse_bytes("grad.xmp", structured);
  ASSERT_TRUE(gradient && *gradient);
  EXPECT_DOUBLE_EQ((**gradient)[0].first.adjust.clarity, 30.0);
}

TEST(MaskEffectFile, LightroomLocalTemplates) {
  const std::string_view tmpl = R"(s = {
  title = "$$$/AgDevelop/Localized/Preset/Warm= Warm Light ",
  type = "LocalizedAdjustmentPreset",
  value = { temperature = 0.2, grain = 0, made = true, toningHue = 30, toningSaturation = 0.1 },
})";
  auto read = files::parse_bytes("warm.lrtemplate", tmpl);
  ASSERT_TRUE(read && *read);
  const auto& [effect, labels] = (**read)[0];
  EXPECT_EQ(effect.name, "Warm Light");
  EXPECT_DOUBLE_EQ(effect.adjust.temp, 20.0);
  EXPECT_DOUBLE_EQ(effect.adjust.color_hue, 30.0);
  EXPECT_DOUBLE_EQ(effect.adjust.color_sat, 10.0);
  EXPECT_EQ(effect.extra.size(), 1u);
  EXPECT_EQ(effect.extra.at("made"), json::Value(true));
  EXPECT_EQ(labels, (std::vector<std::string>{"made"}));

  auto blank_title = files::parse_bytes(
      "Stem.lrtemplate", R"(s = { title = "  ", internalName = "Other", type = "LocalizedAdjustmentPreset", value = {} })");
  ASSERT_TRUE(blank_title && *blank_title);
  EXPECT_EQ((**blank_title)[0].first.name, "Stem");
  auto no_table = files::parse_bytes("x.lrtemplate", R"(s = { type = "LocalizedAdjustmentPreset", value = "no" })");
  ASSERT_TRUE(no_table);
  ASSERT_FALSE(*no_table);
  EXPECT_EQ(no_table->error(), "no adjustments in this local preset");
  EXPECT_FALSE(files::parse_bytes("dev.lrtemplate", R"(s = { type = "Develop", value = {} })"));
}

TEST(MaskEffectFile, ReadIsCappedAt64MiB) {
  EffectTemp temp("cap");
  const fs::path exact = temp.root / "exact.qveffect";
  const fs::path over = temp.root / "over.qveffect";
  {
    std::ofstream(exact, std::ios::binary).close();
    fs::resize_file(exact, files::kEffectFileLimit);
    std::ofstream(over, std::ios::binary).close();
    fs::resize_file(over, files::kEffectFileLimit + 1);
  }
  EXPECT_TRUE(files::read_capped(exact));
  auto refused = files::read_capped(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too large for a preset file (64 MB)");
}

// ---- Groups ----

TEST(MaskEffectGroups, DividerTitles) {
  struct Case {
    std::string_view name;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"10 ----- DETAIL ----- 10", "Detail"},
      {"20 ===== skin tones ===== 20", "skin tones"},
      {"10 ---- My Looks ---- 10", "My Looks"},
      {"-- A --", std::nullopt},
      {"***10***", std::nullopt},
      {"05 \xE2\x80\x94\xE2\x80\x94\xE2\x80\x94 SOFT LIGHT \xE2\x80\x94\xE2\x80\x94\xE2\x80\x94", "Soft Light"},
      {"ab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(files::divider_title(effect_named(std::string(c.name))), c.want) << c.name;
  MaskEffect carries = effect_named("10 ----- DETAIL ----- 10");
  carries.adjust.clarity = 5;
  EXPECT_FALSE(files::divider_title(carries));
}

TEST(MaskEffectGroups, FolderNames) {
  EXPECT_EQ(files::effect_group_from_dir("Local Adjustments/Portrait"), std::optional<std::string>("Portrait"));
  EXPECT_EQ(files::effect_group_from_dir("Local Adjustments"), std::nullopt);
  EXPECT_EQ(files::effect_group_from_dir("Portrait Brushes"), std::optional<std::string>("Portrait Brushes"));
  EXPECT_EQ(files::effect_group_from_dir("Lightroom Brushes"), std::nullopt);
  EXPECT_EQ(files::effect_group_from_dir("Local Corrections"), std::nullopt);
  EXPECT_EQ(files::leading_number(" 012 x"), std::optional<std::uint64_t>(12));
  EXPECT_EQ(files::leading_number("x1"), std::nullopt);
}

files::Found found(std::string name, std::string source, std::optional<std::string> folder_group = {}) {
  return {effect_named(std::move(name)), {}, source + "/f", std::move(source), std::move(folder_group), false};
}

TEST(MaskEffectGroups, DividersHeadTheEffectsThatFollowThem) {
  std::vector<files::Found> list;
  list.push_back(found("05 ----- TONE ----- 05", "A"));
  list.push_back(found("07 Soft Light", "A", "Folder"));
  list.push_back(found("12 ----- DETAIL ----- 12", "A"));
  list.push_back(found("11 Sharpen", "A", "Folder"));
  list.push_back(found("15 Sharpen", "A", "Folder"));
  list.push_back(found("3 Early", "A", "Folder"));
  list.push_back(found("Plain", "A", "Folder"));
  list.push_back(found("20 Elsewhere", "B", "Other"));
  list.push_back(found("12 ===== LATER ===== 12", "A"));
  for (auto& f : list) {
    if (!f.effect.name.contains("---") && !f.effect.name.contains("===")) f.effect.adjust.clarity = 10;
  }
  auto grouped = files::assign_groups(list, std::nullopt);
  ASSERT_EQ(grouped.dividers.size(), 3u);
  EXPECT_EQ(grouped.dividers[0].title, "Tone");
  std::map<std::string, std::string> groups;
  for (const auto& f : grouped.effects) groups[f.effect.name] = f.effect.group;
  EXPECT_EQ(groups["07 Soft Light"], "Tone");
  EXPECT_EQ(groups["11 Sharpen"], "Tone");
  EXPECT_EQ(groups["15 Sharpen"], "Later");  // equal numbers: the later divider
  EXPECT_EQ(groups["3 Early"], "Folder");
  EXPECT_EQ(groups["Plain"], "Folder");
  EXPECT_EQ(groups["20 Elsewhere"], "Other");
  auto forced = files::assign_groups(list, std::string("Mine"));
  for (const auto& f : forced.effects) EXPECT_EQ(f.effect.group, "Mine");
}

TEST(MaskEffectGroups, ElevenSharpenLandsUnderDetail) {
  std::vector<files::Found> list = {found("10 ----- DETAIL ----- 10", "A"), found("11 Sharpen", "A"),
                                    found("15 Texture", "A"), found("5 Warm", "A", "Looks")};
  for (std::size_t i = 1; i < list.size(); ++i) list[i].effect.adjust.sharpness = 10;
  auto grouped = files::assign_groups(list, std::nullopt);
  ASSERT_EQ(grouped.effects.size(), 3u);
  EXPECT_EQ(grouped.effects[0].effect.group, "Detail");
  EXPECT_EQ(grouped.effects[1].effect.group, "Detail");
  EXPECT_EQ(grouped.effects[2].effect.group, "Looks");
}

// ---- Commands ----

struct Effects : fixtures::MemLibrary {
  Effects() : MemLibrary(3) { session.selection.active = 1; }
  // Adds a mask with these adjustments to photo `id` and selects it.
  std::uint32_t add_mask(PhotoId id, std::string name,
                         develop::settings::LocalAdjustments adjust = {}) {
    auto settings = *session.develop_of(id);
    develop::settings::Mask mask;
    mask.id = settings.next_mask_id();
    mask.name = std::move(name);
    mask.adjust = adjust;
    develop::settings::MaskComponent component;
    component.shape = develop::settings::MaskShape::Brush{};
    mask.components.push_back(component);
    settings.masks.push_back(mask);
    EXPECT_TRUE(session.set_develop(id, settings, "Brush"));
    session.selected_mask = mask.id;
    return mask.id;
  }
  CommandResult run(std::string_view id, std::string_view params) { return session.execute(id, obj(params)); }
};

TEST(MaskEffectCommands, SaveRenameDuplicateDeleteAndStars) {
  Effects f;
  develop::settings::LocalAdjustments adjust;
  adjust.exposure = 0.7;
  f.add_mask(1, "Sky", adjust);
  ASSERT_TRUE(f.run("mask.saveEffect", R"({"name": " Soft Skin ", "group": "Portrait"})"));
  ASSERT_TRUE(f.run("mask.favoriteEffect", R"({"name": "soft skin"})"));
  auto saved = f.run("mask.saveEffect", R"({"name": "soft skin", "fields": "changed"})");
  ASSERT_TRUE(saved) << error_of(saved);
  ASSERT_EQ(f.session.mask_effects.size(), 1u);
  EXPECT_EQ(f.session.mask_effects[0].name, "soft skin");
  EXPECT_TRUE(f.session.mask_effects[0].favorite);
  EXPECT_EQ(f.session.mask_effects[0].group, "");
  EXPECT_EQ(f.session.mask_effects[0].fields, (std::vector<std::string>{"exposure"}));
  EXPECT_EQ(*saved->find("current"), json::Value("soft skin"));

  EXPECT_EQ(error_of(f.run("mask.saveEffect", R"({"name": "x", "fields": ["Exposure"]})")),
            "invalid parameters for `mask.saveEffect`: `fields` names no slider (one of temp, tint, exposure, "
            "contrast, highlights, shadows, whites, blacks, texture, clarity, dehaze, hue, saturation, sharpness, "
            "noise, moire, defringe, color_hue, color_sat)");
  ASSERT_TRUE(f.run("mask.saveEffect", R"({"name": "Warm"})"));
  ASSERT_TRUE(f.run("mask.saveEffect", R"({"name": "Warm copy"})"));
  ASSERT_TRUE(f.run("mask.saveEffect", R"({"name": "warm copy 2"})"));
  auto dup = f.run("mask.duplicateEffect", R"({"name": "Warm"})");
  ASSERT_TRUE(dup) << error_of(dup);
  EXPECT_EQ(*dup->find("name"), json::Value("Warm copy 3"));
  EXPECT_TRUE(f.run("mask.renameEffect", R"({"name": "Warm", "to": "WARM"})"));
  EXPECT_EQ(error_of(f.run("mask.renameEffect", R"({"name": "WARM", "to": "soft skin"})")),
            "invalid parameters for `mask.renameEffect`: an effect named `soft skin` exists already");

  ASSERT_TRUE(f.run("mask.toolEffect", R"({"tool": "brush", "name": "warm"})"));
  EXPECT_EQ(f.session.tool_effects.at("brush"), "WARM");
  EXPECT_EQ(error_of(f.run("mask.deleteEffect", R"({"names": ["WARM", "nothing"]})")),
            "invalid parameters for `mask.deleteEffect`: no effect `nothing`");
  EXPECT_EQ(f.session.mask_effects.size(), 5u);
  ASSERT_TRUE(f.run("mask.deleteEffect", R"({"names": ["warm"]})"));
  EXPECT_FALSE(f.session.tool_effects.contains("brush"));
  EXPECT_EQ(mask_effects::new_mask_adjust(f.session, "brush"), develop::settings::LocalAdjustments{});
}

TEST(MaskEffectCommands, GroupsMoveAndRename) {
  Effects f;
  f.add_mask(1, "Sky");
  for (const char* name : {"A", "B", "C"}) {
    ASSERT_TRUE(f.run("mask.saveEffect", std::string(R"({"name": ")") + name + "\"}"));
  }
  ASSERT_TRUE(f.run("mask.setEffectGroup", R"({"name": "A", "group": "Portrait"})"));
  ASSERT_TRUE(f.run("mask.setEffectGroup", R"({"names": ["B"], "group": " portrait "})"));
  EXPECT_EQ(f.session.mask_effects[1].group, "Portrait");
  EXPECT_EQ(error_of(f.run("mask.renameEffectGroup", R"({"group": "none", "to": "x"})")),
            "invalid parameters for `mask.renameEffectGroup`: no group `none`");
  ASSERT_TRUE(f.run("mask.renameEffectGroup", R"({"group": "PORTRAIT", "to": ""})"));
  EXPECT_EQ(f.session.mask_effects[0].group, "");
}

TEST(MaskEffectCommands, ApplyToMasksHereAndOnOtherSelectedPhotos) {
  Effects f;
  develop::settings::LocalAdjustments adjust;
  adjust.exposure = 1.0;
  f.add_mask(2, "sky");
  f.add_mask(3, "Ground");
  const auto id = f.add_mask(1, "Sky", adjust);
  ASSERT_TRUE(f.run("mask.saveEffect", R"({"name": "Bright", "fields": ["exposure"], "brush": {"size": 3}})"));
  EXPECT_EQ(f.session.mask_effects[0].brush->size, 0.5);
  f.session.selection.ids = {1, 2, 3};
  f.session.selection.active = 1;
  const std::size_t undo_before = f.session.undo.size();
  EXPECT_EQ(error_of(f.run("mask.applyEffect", R"({"name": "Bright", "ids": [-1, 1.5]})")),
            "invalid parameters for `mask.applyEffect`: no masks to apply the effect to");
  EXPECT_EQ(error_of(f.run("mask.applyEffect", R"({"name": "Bright", "ids": [1, 99]})")),
            "invalid parameters for `mask.applyEffect`: no mask 99");
  auto applied = f.run("mask.applyEffect", R"({"name": "Bright", "all": true, "photos": "selected"})");
  ASSERT_TRUE(applied) << error_of(applied);
  EXPECT_EQ(*applied->find("photos"), json::Value(std::uint64_t{2}));
  EXPECT_EQ(applied->find("masks")->if_array()->front(), json::Value(std::uint64_t{id}));
  EXPECT_EQ(f.session.develop_of(2)->masks[0].adjust.exposure, 1.0);
  EXPECT_EQ(f.session.develop_of(3)->masks[0].adjust.exposure, 0.0);
  EXPECT_EQ(f.session.undo.size(), undo_before + 1);
  EXPECT_EQ(f.session.tool_effects.at("brush"), "Bright");
  EXPECT_DOUBLE_EQ(mask_effects::new_mask_adjust(f.session, "brush").exposure, 1.0);
  ASSERT_TRUE(f.session.undo_step());
  EXPECT_EQ(f.session.develop_of(2)->masks[0].adjust.exposure, 0.0);
}

}  // namespace
}  // namespace osprane::engine::cmd::effects_test
