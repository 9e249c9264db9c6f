#include "develop/presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "develop/controls.h"
#include "develop/presets_json.h"
#include "develop/settings_json.h"
#include "json/value.h"

namespace osprane::develop::presets {
namespace {

using settings::DevelopSettings;
using settings::Mask;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

DevelopSettings applied(const DevelopSettings& s, std::string_view patch, double t) {
  auto r = apply_partial(s, parse(patch), t);
  EXPECT_TRUE(r.has_value()) << patch << " at " << t << ": " << (r ? "" : r.error().display());
  return r.value_or(DevelopSettings{});
}

TEST(SettingsGroups, NamesKeysAndDefaultSelection) {
  const std::vector<SettingsGroup> copy = default_copy();
  ASSERT_EQ(copy.size(), 16u);
  std::vector<std::string_view> names;
  for (SettingsGroup g : copy) names.push_back(group_name(g));
  EXPECT_EQ(names, (std::vector<std::string_view>{"profile", "treatment", "whiteBalance", "light", "toneCurve",
                                                  "color", "colorMixer", "colorGrading", "effects", "vignette",
                                                  "grain", "detail", "optics", "geometry", "lensBlur",
                                                  "calibration"}));
  // Every top-level key but version, process and disabled_sections belongs
  // to exactly one group.
  std::vector<std::string_view> keys;
  for (SettingsGroup g : kAllGroups) {
    for (std::string_view k : group_keys(g)) keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  std::vector<std::string_view> record_keys;
  for (std::string_view k : json::internal::field_keys<DevelopSettings>()) {
    if (k != "version" && k != "process" && k != "disabled_sections") record_keys.push_back(k);
  }
  std::sort(record_keys.begin(), record_keys.end());
  EXPECT_EQ(keys, record_keys);
}

TEST(SettingsGroups, JsonForm) {
  EXPECT_EQ(json::print(write_groups(default_copy())).substr(0, 34), R"(["profile","treatment","whiteBalan)");
  EXPECT_EQ(read_group(parse(R"("colorMixer")")), SettingsGroup::ColorMixer);
  EXPECT_EQ(read_group(parse(R"({"light":null})")), SettingsGroup::Light);
  for (std::string_view text : {R"("Light")", R"("white_balance")", R"({"light":1})", R"({})", "3", "null"}) {
    EXPECT_FALSE(read_group(parse(text)).has_value()) << text;
  }
  EXPECT_TRUE(read_group(parse(R"("Light")"))
                  .error()
                  .display()
                  .starts_with("unknown variant `Light`, expected one of `profile`, `treatment`, `whiteBalance`"));
  const auto list = read_groups(parse(R"(["light","crop"])"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<SettingsGroup>{SettingsGroup::Light, SettingsGroup::Crop}));
  EXPECT_FALSE(read_groups(parse(R"(["light","Crop"])")).has_value());
  EXPECT_FALSE(read_groups(parse(R"("light")")).has_value());
}

TEST(PresetMaking, ExtractsTheKeysOfTheGroups) {
  DevelopSettings s;
  s.light.exposure = 1;
  const SettingsGroup groups[] = {SettingsGroup::Light, SettingsGroup::Detail};
  const Preset p = Preset::from_settings("id1", "Bright", "Mine", s, groups);
  EXPECT_EQ(p.id, "id1");
  EXPECT_EQ(p.name, "Bright");
  EXPECT_EQ(p.group, "Mine");
  EXPECT_FALSE(p.favorite);
  EXPECT_FALSE(p.builtin);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *p.settings.if_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"detail", "enhance", "light"}));

  s.hdr.enabled = true;
  const json::Value with_hdr = extract_groups(s, groups);
  EXPECT_NE(with_hdr.find("hdr"), nullptr);
  const SettingsGroup twice[] = {SettingsGroup::Crop, SettingsGroup::Crop};
  EXPECT_EQ(extract_groups(s, twice).if_object()->size(), 2u);
  EXPECT_EQ(json::print(extract_groups(s, {})), "{}");
}

TEST(PresetApply, ScalePatchFadesNumbersAndJumpsTheRest) {
  struct Case {
    std::string_view base, patch;
    double t;
    std::string_view result;
  };
  const Case cases[] = {
      {"0.0", "1.0", 0.5, "0.5"},
      {"2", "4.0", 0.25, "2.5"},
      {"2", "4", 0.25, "2"},  // two integers jump
      {"2", "4", 0.5, "4"},
      {R"("a")", R"("b")", 0.4, R"("a")"},
      {R"("a")", R"("b")", 0.5, R"("b")"},
      {"true", "false", 0.49, "true"},
      {"[1]", "[2,3]", 0.6, "[2,3]"},
      {"null", "1.0", 0.3, "null"},
      {"1.0", "null", 0.7, "null"},
      {R"({"a":1.0,"b":2.0})", R"({"a":3.0,"c":5.0})", 0.5, R"({"a":2.0,"c":5.0})"},
      {R"({"a":1.0,"b":2.0})", R"({"a":3.0,"c":5.0})", 0.25, R"({"a":1.5,"c":null})"},
      {R"({"a":1.0})", R"({"a":{"x":1.0}})", 0.8, R"({"a":{"x":1.0}})"},
      {"-1e308", "1e308", 0.4, "null"},
      {"0.0", "1.0", 2.0, "2.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::print(scale_patch(parse(c.base), parse(c.patch), c.t)), c.result)
        << c.base << " " << c.patch << " " << c.t;
  }
}

TEST(PresetApply, AmountFadesAndControlsClamp) {
  const DevelopSettings photo;
  EXPECT_EQ(applied(photo, R"({"light":{"exposure":1.0}})", 0.5).light.exposure, 0.5);
  EXPECT_EQ(applied(photo, R"({"light":{"exposure":1.0}})", 1.0).light.exposure, 1.0);
  EXPECT_EQ(applied(photo, R"({"light":{"exposure":1.0}})", 2.0).light.exposure, 2.0);
  EXPECT_EQ(applied(photo, R"({"light":{"exposure":4.0}})", 2.0).light.exposure, 5.0);
  EXPECT_EQ(applied(photo, R"({"light":{"exposure":9}})", 1.0).light.exposure, 5.0);
  EXPECT_EQ(applied(photo, R"({"light":{"exposure":1.0}})", 0.0).light.exposure, 0.0);

  DevelopSettings contrasty;
  contrasty.light.contrast = 40;
  const DevelopSettings half = applied(contrasty, R"({"light":{"exposure":1.0}})", 0.5);
  EXPECT_EQ(half.light.contrast, 40.0);

  // Every slider is clamped after the merge, also values the patch did not
  // touch but the photo held out of range.
  DevelopSettings wild;
  wild.grain.amount = 500;
  EXPECT_EQ(applied(wild, "{}", 1.0).grain.amount, 100.0);
}

TEST(PresetApply, ListsTextsAndEnumerationsJumpAtHalf) {
  DevelopSettings photo;
  photo.curve.master = {{0.1, 0.1}};
  const std::string_view patch =
      R"({"curve":{"master":[{"x":0.0,"y":0.2}]},"wb":{"mode":"daylight","temp":5000.0},"profile":{"id":"qv.mono"}})";
  const DevelopSettings low = applied(photo, patch, 0.4);
  EXPECT_EQ(low.curve.master, photo.curve.master);
  EXPECT_EQ(low.wb.mode, settings::WbMode::AsShot);
  EXPECT_EQ(low.profile.id, "qv.color");
  EXPECT_EQ(low.wb.temp, 6500.0 + 0.4 * (5000.0 - 6500.0));
  const DevelopSettings high = applied(photo, patch, 0.5);
  EXPECT_EQ(high.curve.master.size(), 1u);
  EXPECT_EQ(high.curve.master[0].y, 0.2);
  EXPECT_EQ(high.wb.mode, settings::WbMode::Daylight);
  EXPECT_EQ(high.profile.id, "qv.mono");
}

// Regression: the photo's settings leave out a default HDR section, so a
// preset's "hdr" used to be faded against nothing; below amount 0.5 the
// patch no longer read back and the preset silently changed nothing at all.
TEST(PresetApply, KeysThePhotoLeavesOutFadeFromTheDefaults) {
  DevelopSettings photo;
  photo.light.contrast = 10;
  const std::string_view patch =
      R"({"hdr":{"enabled":true,"max_ev":4.0,"sdr_brightness":20.0,"sdr_contrast":0.0,"sdr_highlights":0.0,)"
      R"("sdr_shadows":0.0,"sdr_whites":0.0,"sdr_clarity":0.0},"light":{"contrast":20.0}})";
  const DevelopSettings low = applied(photo, patch, 0.4);
  EXPECT_FALSE(low.hdr.enabled);
  EXPECT_DOUBLE_EQ(low.hdr.max_ev, 3.4);
  EXPECT_DOUBLE_EQ(low.hdr.sdr_brightness, 8.0);
  EXPECT_DOUBLE_EQ(low.light.contrast, 14.0);
  const DevelopSettings high = applied(photo, patch, 0.5);
  EXPECT_TRUE(high.hdr.enabled);
  EXPECT_DOUBLE_EQ(high.hdr.max_ev, 3.5);

  // Keys a section leaves out while at their default behave the same.
  const DevelopSettings profile = applied(photo, R"({"profile":{"id":"x","camera_local_tone":true}})", 0.3);
  EXPECT_FALSE(profile.profile.camera_local_tone);
  EXPECT_TRUE(applied(photo, R"({"profile":{"camera_local_tone":true}})", 0.6).profile.camera_local_tone);
  const DevelopSettings denoise = applied(photo, R"({"enhance":{"denoise_on":true,"denoise":50}})", 0.2);
  EXPECT_FALSE(denoise.enhance.denoise_on.has_value());
  EXPECT_EQ(denoise.enhance.denoise, 10.0);

  // The plain scale_patch keeps its documented null for the same input.
  EXPECT_EQ(json::print(*scale_patch(photo.to_json(), parse(patch), 0.4).find("hdr")), "null");
}

// Regression: a patch that could not be read back returned the photo's
// settings unchanged as if it had been applied.
TEST(PresetApply, ReportsAPatchThatDoesNotReadBack) {
  const DevelopSettings photo;
  for (double t : {1.0, 0.7, 0.3}) {
    const auto r = apply_partial(photo, parse(R"({"light":"bright"})"), t);
    if (t >= 0.5) {
      ASSERT_FALSE(r.has_value()) << t;
      EXPECT_EQ(r.error().display(), "invalid type: string \"bright\", expected struct Light");
    } else {
      EXPECT_TRUE(r.has_value()) << t;  // below half the photo's own light stays
    }
  }
  EXPECT_FALSE(apply_partial(photo, parse(R"({"version":-1})"), 1.0).has_value());
  EXPECT_FALSE(apply_partial(photo, parse("5"), 1.0).has_value());
  Preset p;
  p.settings = parse(R"({"masks":[{"name":"A"}],"light":{"exposure":"x"}})");
  EXPECT_FALSE(p.apply(photo, 1.0).has_value());
}

// Regression: non-finite numbers (an overflowing fade, or a NaN held by the
// photo) used to end as null and make the result unreadable.
TEST(PresetApply, NonFiniteNumbersBecomeDefaults) {
  DevelopSettings huge;
  huge.calibration.red_hue = -1e308;
  const DevelopSettings faded = applied(huge, R"({"calibration":{"red_hue":1e308}})", 0.4);
  EXPECT_EQ(faded.calibration.red_hue, 0.0);

  DevelopSettings nan;
  nan.light.exposure = std::numeric_limits<double>::quiet_NaN();
  nan.grading.blending = std::numeric_limits<double>::infinity();
  const DevelopSettings fixed = applied(nan, R"({"light":{"contrast":10.0}})", 0.5);
  EXPECT_EQ(fixed.light.exposure, 0.0);
  EXPECT_EQ(fixed.light.contrast, 5.0);
  EXPECT_EQ(fixed.grading.blending, 50.0);
  // A preset made from such settings carries no null.
  const SettingsGroup light[] = {SettingsGroup::Light};
  EXPECT_EQ(json::print(*Preset::from_settings("i", "n", "g", nan, light).settings.find("light")->find("exposure")),
            "0.0");
}

Mask mask_named(std::string name, double amount, std::uint32_t id) {
  Mask m;
  m.id = id;
  m.name = std::move(name);
  m.adjust.amount = amount;
  m.adjust.exposure = 0.5;
  return m;
}

TEST(PresetApply, MasksAreAddedUnderNewIdsOnce) {
  DevelopSettings photo;
  photo.masks = {mask_named("Mine", 100, 1), mask_named("Other", 100, 4)};
  Preset p;
  p.id = "p";
  p.settings = json::Value::object();
  json::Value masks = json::Value::array();
  masks.push_back(json::to_value(mask_named("Sky", 150, 1)));
  masks.push_back(json::Value("not a mask"));
  masks.push_back(json::to_value(mask_named("Subject", 60, 9)));
  p.settings.insert("masks", std::move(masks));
  p.settings.insert("light", parse(R"({"exposure":1.0})"));

  const auto once = p.apply(photo, 2.0);
  ASSERT_TRUE(once.has_value()) << once.error().display();
  ASSERT_EQ(once->masks.size(), 4u);
  EXPECT_EQ(once->masks[2].name, "Sky");
  EXPECT_EQ(once->masks[2].id, 5u);
  EXPECT_EQ(once->masks[2].adjust.amount, 200.0);  // 150 * 2, clamped
  EXPECT_EQ(once->masks[3].name, "Subject");
  EXPECT_EQ(once->masks[3].id, 6u);
  EXPECT_EQ(once->masks[3].adjust.amount, 120.0);
  EXPECT_EQ(once->light.exposure, 2.0);
  EXPECT_EQ(once->next_mask_id(), 7u);

  const auto twice = p.apply(*once, 1.0);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->masks.size(), 4u);

  // A mask of the same name but other components is another mask.
  DevelopSettings renamed = photo;
  renamed.masks.push_back(mask_named("Sky", 100, 2));
  renamed.masks.back().components.resize(1);
  EXPECT_EQ(p.apply(renamed, 0.5)->masks.size(), 5u);

  // An empty list takes part in the merge like any value.
  Preset empty;
  empty.settings = parse(R"({"masks":[]})");
  EXPECT_TRUE(empty.apply(photo, 0.5)->masks.empty());
  EXPECT_EQ(empty.apply(photo, 0.4)->masks.size(), 2u);
}

TEST(PresetJson, ReadsLenientlyAndStrictly) {
  const auto minimal = read_preset_text(R"({"id":"a","name":"b","group":"c","settings":{"light":{}}})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_FALSE(minimal->favorite);
  EXPECT_FALSE(minimal->builtin);
  EXPECT_EQ(json::print(minimal->settings), R"({"light":{}})");

  for (std::string_view settings : {"null", "5", "[]"}) {
    const std::string text = R"({"id":"a","name":"b","group":"c","amount":50,"settings":)" + std::string(settings) + "}";
    const auto p = read_preset_text(text);
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(json::print(p->settings), settings);
    const std::string written = write_preset_document("presets", std::span<const Preset>(&*p, 1));
    EXPECT_EQ(written.find("amount"), std::string::npos);
    EXPECT_NE(written.find("\"settings\": " + std::string(settings) + ",\n"), std::string::npos) << written;
  }

  struct Bad {
    std::string_view text, error;
  };
  const Bad bad[] = {
      {R"({"id":"a","name":"b","group":"c","settings":{},"favorite":null})",
       "invalid type: null, expected a boolean at line 1 column 62"},
      {R"({"id":"a","name":"b","group":"c","settings":{},"builtin":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 63"},
      {R"({"id":"a","group":"c"})", "missing field `name` at line 1 column 22"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"(["a","b","c"])", "invalid length 3, expected struct Preset with 6 elements at line 1 column 13"},
      {R"(["a","b","c",{},false,false,1])", "trailing characters at line 1 column 29"},
      {R"("preset")", "invalid type: string \"preset\", expected struct Preset at line 1 column 8"},
  };
  for (const Bad& b : bad) {
    const auto r = read_preset_text(b.text);
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().display(), b.error) << b.text;
  }

  const auto positional = read_preset(parse(R"(["a","b","c",{}])"));
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(json::print(positional->settings), "{}");
  EXPECT_FALSE(positional->favorite);
  const auto seven = read_preset(parse(R"(["a","b","c",{},true,true,1])"));
  ASSERT_FALSE(seven.has_value());
  EXPECT_EQ(seven.error().display(), "invalid length 7, expected fewer elements in array");
  // Parsed first, a repeated key keeps its last value.
  EXPECT_EQ(read_preset(parse(R"({"id":"a","id":"b","name":"","group":"","settings":0})"))->id, "b");

  const auto list = read_preset_list_text(
      R"([{"id":"a","name":"b","group":"c","settings":{}},{"id":"d","name":"e","settings":{}}])");
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().display().find("missing field `group`"), std::string::npos);
  EXPECT_FALSE(read_preset_list(parse(R"({"id":"a"})")).has_value());
  EXPECT_EQ(read_preset_list_text(" [] ")->size(), 0u);
}

TEST(PresetJson, WritesPrettyListsWithAllSixKeys) {
  Preset p;
  p.id = "warm";
  p.name = "Warm \"glow\"";
  p.group = "Looks";
  p.settings = parse(R"({"wb":{"temp":5000.0,"mode":"custom"},"curve":{"master":[]}})");
  p.favorite = true;
  const Preset list[] = {p, p};
  EXPECT_EQ(write_preset_document("user", std::span<const Preset>(list, 1)),
            "{\n"
            "  \"user\": [\n"
            "    {\n"
            "      \"id\": \"warm\",\n"
            "      \"name\": \"Warm \\\"glow\\\"\",\n"
            "      \"group\": \"Looks\",\n"
            "      \"settings\": {\n"
            "        \"curve\": {\n"
            "          \"master\": []\n"
            "        },\n"
            "        \"wb\": {\n"
            "          \"mode\": \"custom\",\n"
            "          \"temp\": 5000.0\n"
            "        }\n"
            "      },\n"
            "      \"favorite\": true,\n"
            "      \"builtin\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write_preset_document("presets", {}), "{\n  \"presets\": []\n}");
  // What is written reads back.
  const auto doc = json::parse(write_preset_document("user", list)).value();
  const auto back = read_preset_list(*doc.find("user"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, std::vector<Preset>(std::begin(list), std::end(list)));
}

TEST(PresetLists, SummaryCopiesAndExportSelection) {
  std::vector<Preset> presets(4);
  const char* ids[] = {"x", "y", "z", "b"};
  for (std::size_t i = 0; i < presets.size(); ++i) {
    presets[i].id = ids[i];
    presets[i].group = i < 2 ? "G1" : "G2";
    presets[i].settings = parse(R"({"light":{}})");
  }
  presets[3].builtin = true;
  presets[3].favorite = true;

  const json::Value s = summary(presets);
  EXPECT_EQ(json::print((*s.if_array())[3]), R"({"builtin":true,"favorite":true,"group":"G2","id":"b","name":""})");

  const auto copies = file_copies(presets);
  EXPECT_FALSE(copies[3].builtin);
  EXPECT_FALSE(copies[3].favorite);
  EXPECT_EQ(copies[3].settings, presets[3].settings);

  auto selected_ids = [](const std::vector<Preset>& v) {
    std::string out;
    for (const Preset& p : v) out += p.id;
    return out;
  };
  const std::vector<std::string> twice = {"x", "x"};
  const std::vector<std::string> none;
  const std::vector<std::string> cross = {"b", "y", "nope"};
  EXPECT_EQ(selected_ids(export_selection(presets, twice, std::nullopt)), "x");
  EXPECT_EQ(selected_ids(export_selection(presets, none, "G1")), "");
  EXPECT_EQ(selected_ids(export_selection(presets, cross, "G1")), "yb");
  EXPECT_EQ(selected_ids(export_selection(presets, std::nullopt, "G2")), "zb");
  EXPECT_EQ(selected_ids(export_selection(presets, std::nullopt, std::nullopt)), "xyz");
}


// ---- Applying straight to the record equals the written route ----------

// The written route: the record's stored form, the patch merged in, read
// back, every control written back through the table.
json::Result<DevelopSettings> applied_through_text(const DevelopSettings& s, const json::Value& patch) {
  json::Value v = s.to_json();
  deep_merge(v, patch);
  auto result = DevelopSettings::from_json(v);
  if (!result) return result;
  if (const json::Value* wb = patch.find("wb"); wb != nullptr && wb->is_object()) {
    if ((wb->find("temp") != nullptr || wb->find("tint") != nullptr) && wb->find("scale") == nullptr) {
      result->wb.scale = settings::WbScale::Legacy;
    }
  }
  for (const controls::ControlSpec& spec : controls::CONTROLS) {
    if (const auto x = controls::get(*result, spec.id)) controls::set(*result, spec.id, *x);
  }
  return result;
}

// Random numbers (some out of range, some of the other number kind) in
// place of a stored form's numbers, a few other kinds of value, unknown keys.
json::Value shaken(const json::Value& v, std::mt19937& random, bool keep_kinds) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (v.is_object()) {
    json::Value out = json::Value::object();
    for (const auto& [key, member] : *v.if_object()) out.insert(key, shaken(member, random, keep_kinds));
    if (!keep_kinds && unit(random) < 0.05) out.insert("unknown_key", json::Value(1.0));
    return out;
  }
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& element : *v.if_array()) out.push_back(shaken(element, random, keep_kinds));
    return out;
  }
  if (v.is_number() && unit(random) < 0.5) {
    const double x = (unit(random) - 0.5) * 400.0;
    if (!keep_kinds && unit(random) < 0.1) return json::Value(static_cast<std::int64_t>(x));
    return json::Value(std::round(x * 100.0) / 100.0);
  }
  if (!keep_kinds && unit(random) < 0.01) return json::Value("x");
  if (!keep_kinds && unit(random) < 0.01) return json::Value();
  return v;
}

// Some of the keys at every depth; objects sometimes whole.
json::Value part_of(const json::Value& v, std::mt19937& random, int depth) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const json::Value::Object* object = v.if_object();
  if (object == nullptr || (depth > 0 && unit(random) < 0.3)) return v;
  json::Value out = json::Value::object();
  for (const auto& [key, member] : *object) {
    if (unit(random) < 0.4) out.insert(key, part_of(member, random, depth + 1));
  }
  return out;
}

TEST(PresetApply, StraightToTheRecordEqualsTheWrittenRoute) {
  std::mt19937 random(20261217);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  json::Value full = DevelopSettings{}.to_json();
  full.insert("hdr", json::to_value(DevelopSettings{}.hdr));
  full.insert("process", json::Value(std::uint64_t{2}));
  std::vector<DevelopSettings> records;
  while (records.size() < 40) {
    auto s = DevelopSettings::from_json(shaken(full, random, true));
    if (!s) continue;
    if (unit(random) < 0.5) s->masks = {mask_named("Sky", 80, 2)};
    if (unit(random) < 0.3) s->curve.master = {{0.0, 0.1}, {0.5, 0.6}, {1.0, 0.9}};
    if (unit(random) < 0.3) s->disabled_sections = {"light"};
    controls::clamp_all(*s);
    records.push_back(std::move(*s));
  }
  int direct_errors = 0;
  for (int round = 0; round < 2000; ++round) {
    const DevelopSettings& base = records[random() % records.size()];
    json::Value source = records[random() % records.size()].to_json();
    source.insert("hdr", json::to_value(records[random() % records.size()].hdr));
    json::Value patch = part_of(shaken(source, random, false), random, 0);
    if (unit(random) < 0.02) patch = json::Value(5.0);
    const auto expected = applied_through_text(base, patch);
    const auto got = apply_partial(base, patch, 1.0);
    ASSERT_EQ(got.has_value(), expected.has_value()) << json::print(patch);
    if (!got) {
      ++direct_errors;
      EXPECT_EQ(got.error().display(), expected.error().display());
      continue;
    }
    EXPECT_EQ(got->to_json_text(), expected->to_json_text()) << json::print(patch);
    EXPECT_TRUE(*got == *expected) << json::print(patch);
  }
  // The rounds exercise both outcomes.
  EXPECT_GT(direct_errors, 0);
}

}  // namespace
}  // namespace osprane::develop::presets
