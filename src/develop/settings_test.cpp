#include "develop/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hash.h"
#include "base/testing/values.h"
#include "develop/controls.h"
#include "develop/presets.h"
#include "develop/settings_json.h"
#include "json/value.h"

namespace osprane::develop::settings {
namespace {

using osprane::testing::kNaN;

// FNV-1a written out here, apart from the one the code uses.
std::uint64_t reference_fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string plain_text(const DevelopSettings& s) { return json::to_text(s); }

DevelopSettings read(std::string_view text) {
  auto r = DevelopSettings::read_json_text(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().display());
  return r.value_or(DevelopSettings{});
}

std::string read_error(std::string_view text) {
  auto r = DevelopSettings::read_json_text(text);
  if (r) {
    ADD_FAILURE() << "read: " << text;
    return {};
  }
  return r.error().display();
}

// A record with something in every list and several sections changed.
DevelopSettings rich() {
  DevelopSettings s;
  s.version = 3;
  s.profile.id = "qv.bw.\"sepia\"\t/é";
  s.treatment = Treatment::Bw;
  s.wb = {WbMode::Custom, 5200.0, 12.0, WbScale::Kelvin};
  s.light.exposure = 0.1;
  s.light.contrast = -0.0;
  s.hdr.enabled = true;
  s.curve.master = {{0.0, 0.0}, {0.5, 0.6}, {1.0, 1.0}};
  s.point_colors.resize(2);
  s.point_colors[1].hue_shift = 12.5;
  s.grain.seed = 4294967295u;
  s.geometry.upright = Upright::Guided;
  s.geometry.guides = {{{0.1, 0.2}, {0.3, 0.4}}};
  s.crop.aspect = std::pair<std::uint32_t, std::uint32_t>{3, 2};
  s.orientation = geom::Orientation::Rotate90;
  Mask m;
  m.id = 4;
  m.name = "Sky";
  m.adjust.exposure = -0.5;
  s.masks.push_back(m);
  s.spots.resize(1);
  s.red_eye.resize(1);
  s.red_eye[0].darken = 60;
  s.enhance.denoise_on = false;
  s.calibration.red_hue = 1e21;
  s.disabled_sections = {"effects", "Color"};
  return s;
}

TEST(SettingsText, DefaultRecordWrites27MembersInOrder) {
  const std::string text = DevelopSettings{}.to_json_text();
  EXPECT_TRUE(text.starts_with(R"({"version":1,"process":2,"profile":{)")) << text;
  EXPECT_EQ(text.find("\"hdr\""), std::string::npos);
  EXPECT_EQ(text, plain_text(DevelopSettings{}));
  const json::Value parsed = json::parse(text).value();
  EXPECT_EQ(parsed.if_object()->size(), 27u);
  // Members in declaration order.
  const char* order[] = {"version", "process", "profile", "treatment", "wb", "light", "curve", "color", "mixer",
                         "point_colors", "bw_mix", "grading", "effects", "vignette", "grain", "detail", "optics",
                         "geometry", "crop", "orientation", "masks", "spots", "red_eye", "lens_blur", "enhance",
                         "calibration", "disabled_sections"};
  std::size_t last = 0;
  for (const char* key : order) {
    const std::size_t at = text.find('"' + std::string(key) + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_TRUE(text.ends_with(R"("disabled_sections":[]})"));
}

TEST(SettingsHash, IsFnv1aOfTheCompactText) {
  const DevelopSettings d;
  EXPECT_EQ(d.hash64(), reference_fnv1a(plain_text(d)));
  base::Fnv sink;
  serialize(sink, d);
  EXPECT_EQ(sink.finish(), d.hash64());

  DevelopSettings exposed;
  exposed.light.exposure = 0.5;
  EXPECT_NE(exposed.hash64(), d.hash64());

  DevelopSettings a, b;
  a.curve.master = {{0.2, 0.1}, {0.8, 0.9}};
  b.curve.master = {{0.8, 0.9}, {0.2, 0.1}};
  EXPECT_NE(a.hash64(), b.hash64());

  // Process 1 hashes as the text without "process"; a default HDR section
  // as the text without "hdr".
  DevelopSettings legacy;
  legacy.process.value = 1;
  const std::string legacy_text = plain_text(legacy);
  EXPECT_EQ(legacy_text.find("process"), std::string::npos);
  EXPECT_EQ(legacy.hash64(), reference_fnv1a(legacy_text));
  const DevelopSettings r = rich();
  EXPECT_EQ(r.hash64(), reference_fnv1a(plain_text(r)));
  EXPECT_EQ(r.hash64(), r.clone().hash64());
}

TEST(SettingsText, ProcessVersionIsLeftOutOnlyWhenLegacy) {
  DevelopSettings legacy;
  legacy.process.value = 1;
  const std::string text = plain_text(legacy);
  const DevelopSettings back = read(text);
  EXPECT_EQ(back.process.value, 1u);
  EXPECT_EQ(plain_text(back), text);

  DevelopSettings zero;
  zero.process.value = 0;
  EXPECT_NE(plain_text(zero).find(R"("process":0,)"), std::string::npos);
  EXPECT_EQ(read(plain_text(zero)).process.value, 0u);
  EXPECT_FALSE(zero.process.process());
  EXPECT_TRUE(DevelopSettings{}.process.process());
}

TEST(SettingsRead, ProcessNeverFailsTheRead) {
  struct Case {
    std::string_view value;
    std::uint32_t process;
  };
  const Case cases[] = {
      {"2", 2},     {"2.0", 2},      {"0", 0},       {"4294967295", 4294967295u}, {"2.5", 1},  {"-2", 1},
      {"-1", 1},    {"4294967296", 1}, {"1e10", 1},  {"null", 1},                 {"true", 1}, {"false", 1},
      {R"("2")", 1}, {"[2]", 1},      {R"({"a":2})", 1},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"process":)" + std::string(c.value) + R"(,"light":{"exposure":1}})";
    auto from_text = DevelopSettings::read_json_text(text);
    ASSERT_TRUE(from_text.has_value()) << text;
    EXPECT_EQ(from_text->process.value, c.process) << text;
    EXPECT_EQ(from_text->light.exposure, 1.0);
    auto from_value = DevelopSettings::from_json(json::parse(text).value());
    ASSERT_TRUE(from_value.has_value()) << text;
    EXPECT_EQ(from_value->process.value, c.process) << text;
    auto from_content = json::from_content<DevelopSettings>(json::parse_content(text).value());
    ASSERT_TRUE(from_content.has_value()) << text;
    EXPECT_EQ(from_content->process.value, c.process) << text;
  }
  // A malformed value is still malformed.
  EXPECT_FALSE(DevelopSettings::read_json_text(R"({"process":[1,}})").has_value());
}

TEST(SettingsRead, VersionIsAStrictU32) {
  EXPECT_EQ(read(R"({"version":7})").version, 7u);
  DevelopSettings seven;
  seven.version = 7;
  EXPECT_TRUE(plain_text(seven).starts_with(R"({"version":7,)"));
  for (std::string_view v : {"1.0", "-1", "4294967296", "null", R"("1")"}) {
    const std::string text = R"({"version":)" + std::string(v) + "}";
    EXPECT_FALSE(DevelopSettings::read_json_text(text).has_value()) << text;
    EXPECT_FALSE(DevelopSettings::from_json(json::parse(text).value()).has_value()) << text;
  }
}

TEST(SettingsRead, MissingMembersComeFromTheDefaultExceptProcess) {
  DevelopSettings legacy_default;
  legacy_default.process.value = 1;
  EXPECT_EQ(read("{}"), legacy_default);
  EXPECT_EQ(read("[]"), legacy_default);
  EXPECT_NE(read("{}"), DevelopSettings{});
  EXPECT_EQ(read(R"({"process":2})"), DevelopSettings{});

  const DevelopSettings light = read(R"({"light":{"exposure":2}})");
  EXPECT_EQ(light.light.exposure, 2.0);
  DevelopSettings expected = legacy_default;
  expected.light.exposure = 2.0;
  EXPECT_EQ(light, expected);

  // Unknown keys, a key in another case or with blanks, are skipped and not
  // written back.
  const DevelopSettings skipped =
      read(R"({"Light":{"exposure":1},"light ":1,"pointColor":[],"exposure":[1,{"light":null}],"process":2})");
  EXPECT_EQ(skipped, DevelopSettings{});
  EXPECT_EQ(plain_text(skipped), plain_text(DevelopSettings{}));
}

TEST(SettingsRead, PositionalForm) {
  const DevelopSettings three = read(R"([5, 2, {"id":"x","amount":50}])");
  EXPECT_EQ(three.version, 5u);
  EXPECT_EQ(three.process.value, 2u);
  EXPECT_EQ(three.profile.id, "x");
  DevelopSettings expected;
  expected.version = 5;
  expected.profile.id = "x";
  expected.profile.amount = 50;
  EXPECT_EQ(three, expected);

  // All 28 members by position read back the record.
  const DevelopSettings r = rich();
  json::Value object = json::to_value(r);
  object.insert("process", json::Value(2u));
  std::string positional = "[";
  const auto& keys = json::internal::field_keys<DevelopSettings>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) positional += ",";
    positional += json::print(*object.find(keys[i]));
  }
  EXPECT_EQ(read(positional + "]"), r);
  EXPECT_EQ(read_error(positional + ",1]"), "trailing characters at line 1 column " +
                                                std::to_string(positional.size() + 2));
  auto too_long = DevelopSettings::from_json(json::parse(positional + ",1]").value());
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().display(), "invalid length 29, expected fewer elements in array");
}

TEST(SettingsRead, RefusesWrongTypesNullsAndRepeatedKeys) {
  EXPECT_EQ(read_error(R"({"light":{},"light":{}})"), "duplicate field `light` at line 1 column 19");
  EXPECT_TRUE(DevelopSettings::from_json(json::parse(R"({"light":{},"light":{}})").value()).has_value());
  EXPECT_FALSE(json::from_content<DevelopSettings>(json::parse_content(R"({"light":{},"light":{}})").value()));

  for (std::string_view key : {"light", "masks", "profile", "orientation", "disabled_sections", "hdr", "wb"}) {
    const std::string text = "{\"" + std::string(key) + "\":null}";
    EXPECT_FALSE(DevelopSettings::read_json_text(text).has_value()) << text;
  }
  EXPECT_EQ(read_error(R"({"profile":null})"), "invalid type: null, expected struct Profile at line 1 column 15");
  EXPECT_EQ(read_error(R"({"treatment":"BW"})"),
            "unknown variant `BW`, expected `color` or `bw` at line 1 column 17");
  EXPECT_EQ(read(R"({"treatment":{"bw":null}})").treatment, Treatment::Bw);
  for (std::string_view text : {R"("x")", "5", "true", "null"}) {
    const std::string error = read_error(text);
    EXPECT_NE(error.find("expected struct DevelopSettings"), std::string::npos) << error;
    auto from_value = DevelopSettings::from_json(json::parse(text).value());
    ASSERT_FALSE(from_value.has_value());
    EXPECT_NE(from_value.error().display().find("expected struct DevelopSettings"), std::string::npos);
  }
}

TEST(SettingsText, HdrIsWrittenOnlyWhenNotAtItsDefaults) {
  auto with = [](auto change) {
    DevelopSettings s;
    change(s.hdr);
    return plain_text(s);
  };
  const std::string on = with([](Hdr& h) { h.enabled = true; });
  const std::size_t hdr_at = on.find(R"("hdr":{"enabled":true,)");
  ASSERT_NE(hdr_at, std::string::npos);
  EXPECT_LT(on.find(R"("light":)"), hdr_at);
  EXPECT_GT(on.find(R"("curve":)"), hdr_at);
  EXPECT_NE(with([](Hdr& h) { h.max_ev = 2.5; }).find("\"hdr\""), std::string::npos);
  EXPECT_NE(with([](Hdr& h) { h.sdr_whites = 1; }).find("\"hdr\""), std::string::npos);
  EXPECT_NE(with([](Hdr& h) { h.sdr_clarity = kNaN; }).find("\"hdr\""), std::string::npos);
  const std::string negative_zero = with([](Hdr& h) { h.sdr_brightness = -0.0; });
  EXPECT_EQ(negative_zero.find("\"hdr\""), std::string::npos);
  DevelopSettings s;
  s.hdr.sdr_brightness = -0.0;
  EXPECT_EQ(read(negative_zero), s);

  DevelopSettings toggled;
  toggled.hdr.enabled = true;
  toggled.hdr.enabled = false;
  EXPECT_EQ(plain_text(toggled), plain_text(DevelopSettings{}));
}

TEST(SettingsText, EveryPathAndTargetAgrees) {
  const DevelopSettings r = rich();
  const std::string text = plain_text(r);
  EXPECT_NE(text.find(R"("profile":{"id":"qv.bw.\"sepia\"\t/é")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("red_hue":1e+21)"), std::string::npos);
  EXPECT_NE(text.find(R"("contrast":-0.0)"), std::string::npos);
  EXPECT_EQ(read(text), r);
  EXPECT_EQ(DevelopSettings::from_json(json::parse(text).value()).value(), r);
  EXPECT_EQ(DevelopSettings::read_json_value(json::parse(text).value()).value(), r);
  EXPECT_EQ(json::from_content<DevelopSettings>(json::parse_content(text).value()).value(), r);
  EXPECT_EQ(DevelopSettings::from_json(r.to_json()).value(), r);
  std::ostringstream stream;
  ASSERT_TRUE(json::write_stream(stream, r).has_value());
  EXPECT_EQ(stream.str(), text);
  // The value form sorts its keys.
  const std::string printed = json::print(DevelopSettings{}.to_json());
  EXPECT_LT(printed.find("\"bw_mix\""), printed.find("\"calibration\""));
  EXPECT_LT(printed.find("\"calibration\""), printed.find("\"color\""));
  EXPECT_EQ(printed.find("\"hdr\""), std::string::npos);
  // Reading inside a larger document stops after the record.
  json::TextReader reader(R"({"light":{"exposure":3}}, 7)");
  DevelopSettings inner;
  ASSERT_TRUE(read_json(reader, inner).has_value());
  EXPECT_EQ(inner.light.exposure, 3.0);
}

// Changes one number of a JSON value (the first floating-point or integer
// leaf), or empties a non-empty list at the top; false when there is nothing to change.
bool perturb(json::Value& v, bool top = true) {
  if (const double* f = v.if_f64()) {
    v = json::Value(*f + 1.0);
    return true;
  }
  if (const auto* u = v.if_u64()) {
    v = json::Value(*u + 1);
    return true;
  }
  if (auto* a = v.if_array(); top && a != nullptr && !a->empty()) {
    a->clear();
    return true;
  }
  if (auto* o = v.if_object()) {
    for (auto& [key, member] : *o) {
      if (perturb(member, false)) return true;
    }
  }
  return top && v.is_string();
}

TEST(SettingsEquality, FollowsIeeeAndCoversEveryMember) {
  DevelopSettings zero, negative_zero;
  negative_zero.light.exposure = -0.0;
  EXPECT_TRUE(zero.eq(negative_zero));
  EXPECT_NE(plain_text(zero), plain_text(negative_zero));
  EXPECT_NE(zero.hash64(), negative_zero.hash64());

  DevelopSettings nan;
  nan.mixer.aqua.lum = kNaN;
  EXPECT_FALSE(nan.eq(nan));

  const DevelopSettings r = rich();
  EXPECT_EQ(r, r.clone());
  // Every member of the JSON form takes part: changing any one changes
  // equality.
  const json::Value base = r.to_json();
  for (const auto& [key, value] : *base.if_object()) {
    if (key == "process") continue;
    json::Value changed = base;
    ASSERT_TRUE(perturb(*changed.find(key))) << key;
    if (key == "treatment") changed.insert("treatment", json::Value("color"));
    if (key == "orientation") changed.insert("orientation", json::Value("Normal"));
    const auto other = DevelopSettings::from_json(changed);
    ASSERT_TRUE(other.has_value()) << key << ": " << other.error().display();
    EXPECT_FALSE(other->eq(r)) << key;
  }
}

TEST(SettingsCopy, CloneSharesNothing) {
  const DevelopSettings r = rich();
  DevelopSettings copy = r.clone();
  copy.masks[0].name = "Other";
  copy.curve.master.push_back({0.9, 0.9});
  copy.disabled_sections.clear();
  copy.profile.id += "x";
  EXPECT_EQ(r.masks[0].name, "Sky");
  EXPECT_EQ(r.curve.master.size(), 3u);
  EXPECT_EQ(r.disabled_sections.size(), 2u);
  EXPECT_EQ(r.profile.id, rich().profile.id);
}

TEST(SettingsShared, CopyOnWrite) {
  SharedSettings a = default_shared();
  SharedSettings other = default_shared();
  EXPECT_NE(a.get(), other.get());  // fresh every call

  const DevelopSettings* original = a.get();
  make_mut(a).light.exposure = 1.0;  // sole owner: in place
  EXPECT_EQ(a.get(), original);

  SharedSettings b = a;
  make_mut(b).light.exposure = 2.0;  // shared: b gets its own copy
  EXPECT_NE(b.get(), a.get());
  EXPECT_EQ(a->light.exposure, 1.0);
  EXPECT_EQ(b->light.exposure, 2.0);

  SharedSettings empty;
  make_mut(empty).light.contrast = 5;
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->light.contrast, 5.0);

  // Readers on other threads keep the record they hold while it is edited.
  SharedSettings c = a;
  std::thread reader([held = c] {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(held->light.exposure, 1.0);
  });
  for (int i = 0; i < 100; ++i) make_mut(c).light.exposure = i;
  reader.join();
  EXPECT_EQ(a->light.exposure, 1.0);
}

TEST(SettingsShared, HandlesReadAndWriteAsTheRecord) {
  auto shared = json::from_text<SharedSettings>(R"({"light":{"exposure":1}})");
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ((*shared)->light.exposure, 1.0);
  EXPECT_EQ(json::to_text(*shared), plain_text(**shared));

  using Optional = std::optional<SharedSettings>;
  auto absent = json::from_text<Optional>(" \n null");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(json::to_text(Optional{}), "null");
  auto present = json::from_text<Optional>("{}");
  ASSERT_TRUE(present.has_value() && present->has_value());
  EXPECT_EQ((**present)->process.value, 1u);
}

// Regression: a non-finite number used to be written as null, after which
// the stored settings no longer read back.
TEST(SettingsNonFinite, StoredFormsAlwaysReadBack) {
  DevelopSettings s;
  s.light.exposure = kNaN;
  s.calibration.blue_sat = std::numeric_limits<double>::infinity();
  s.point_colors.resize(1);
  s.point_colors[0].range = -std::numeric_limits<double>::infinity();

  // The plain text (the hash input) tells the values apart with null ...
  const std::string plain = plain_text(s);
  EXPECT_NE(plain.find(R"("exposure":null)"), std::string::npos);
  EXPECT_FALSE(DevelopSettings::read_json_text(plain).has_value());
  EXPECT_EQ(s.hash64(), reference_fnv1a(plain));

  // ... while every stored form writes the field's default.
  DevelopSettings expected;
  expected.point_colors.resize(1);
  const auto from_text = DevelopSettings::read_json_text(s.to_json_text());
  ASSERT_TRUE(from_text.has_value());
  EXPECT_EQ(*from_text, expected);
  std::string sink;
  json::StringSink string_sink{sink};
  serialize(string_sink, s);
  EXPECT_EQ(sink, s.to_json_text());
  const auto from_value = DevelopSettings::from_json(s.to_json());
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, expected);

  // A merge of such settings succeeds instead of failing on its own input.
  const auto merged = s.merged(json::parse(R"({"light":{"contrast":10}})").value());
  ASSERT_TRUE(merged.has_value()) << merged.error().display();
  EXPECT_EQ(merged->light.exposure, 0.0);
  EXPECT_EQ(merged->light.contrast, 10.0);
  EXPECT_EQ(merged->calibration.blue_sat, 0.0);
}

TEST(SettingsMerge, DeepMergeMergesObjectsAndReplacesEverythingElse) {
  struct Case {
    std::string_view target, patch, result;
  };
  const Case cases[] = {
      {R"({"a":{"x":1,"y":2},"b":3})", R"({"a":{"x":5}})", R"({"a":{"x":5,"y":2},"b":3})"},
      {R"({"a":{"x":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":{"x":1}})", R"({})", R"({"a":{"x":1}})"},
      {R"({"a":[1,2,3]})", R"({"a":[4]})", R"({"a":[4]})"},
      {R"({"a":1})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":{"x":1}})", R"({"b":{"c":{"d":1}}})", R"({"a":{"x":1},"b":{"c":{"d":1}}})"},
      {R"({"a":1})", R"(5)", R"(5)"},
      {R"([1])", R"({"a":1})", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    json::Value target = json::parse(c.target).value();
    presets::deep_merge(target, json::parse(c.patch).value());
    EXPECT_EQ(json::print(target), c.result) << c.target << " + " << c.patch;
  }
}

TEST(SettingsMerge, MergedReadsThePatchedSettingsBack) {
  DevelopSettings s;
  s.light.contrast = 20;
  s.curve.master = {{0.1, 0.2}};
  s.masks.resize(2);
  auto patch = [](std::string_view text) { return json::parse(text).value(); };

  const auto exposure = s.merged(patch(R"({"light":{"exposure":1}})"));
  ASSERT_TRUE(exposure.has_value());
  EXPECT_EQ(exposure->light.exposure, 1.0);
  EXPECT_EQ(exposure->light.contrast, 20.0);
  EXPECT_EQ(exposure->curve.master.size(), 1u);
  EXPECT_EQ(s.light.exposure, 0.0);  // the input is not changed

  EXPECT_TRUE(s.merged(patch(R"({"curve":{"master":[]}})"))->curve.master.empty());
  EXPECT_EQ(s.merged(patch(R"({"masks":[{"name":"A"}]})"))->masks.size(), 1u);
  EXPECT_EQ(s.merged(patch("{}")).value(), s);

  const auto null_light = s.merged(patch(R"({"light":null})"));
  ASSERT_FALSE(null_light.has_value());
  EXPECT_EQ(null_light.error().display(), "invalid type: null, expected struct Light");
  EXPECT_FALSE(s.merged(patch(R"({"light":"bright"})")).has_value());
  for (std::string_view text : {"5", R"("x")", "true", "null"}) EXPECT_FALSE(s.merged(patch(text)).has_value()) << text;
  // An array replaces the settings whole and reads in the positional form.
  const auto positional = s.merged(patch("[9]"));
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->version, 9u);
  EXPECT_EQ(positional->process.value, 1u);
  EXPECT_EQ(positional->light.contrast, 0.0);
}

TEST(SettingsMerge, TemperatureOrTintWithoutScaleMeansTheLegacyScale) {
  DevelopSettings kelvin;
  kelvin.wb.scale = WbScale::Kelvin;
  struct Case {
    std::string_view patch;
    WbScale scale;
  };
  const Case cases[] = {
      {R"({"wb":{"temp":5000}})", WbScale::Legacy},
      {R"({"wb":{"tint":3}})", WbScale::Legacy},
      {R"({"wb":{"temp":5000,"scale":"kelvin"}})", WbScale::Kelvin},
      {R"({"wb":{"mode":"auto"}})", WbScale::Kelvin},
      {R"({"light":{"exposure":1}})", WbScale::Kelvin},
  };
  for (const Case& c : cases) {
    const auto r = kelvin.merged(json::parse(c.patch).value());
    ASSERT_TRUE(r.has_value()) << c.patch;
    EXPECT_EQ(r->wb.scale, c.scale) << c.patch;
  }
  EXPECT_EQ(kelvin.merged(json::parse(R"({"wb":{"temp":5000}})").value())->wb.temp, 5000.0);
}

TEST(SettingsState, UneditedIgnoresOnlyWhiteBalanceAndProcess) {
  DevelopSettings s;
  s.wb = {WbMode::Daylight, 5200, 12, WbScale::Kelvin};
  s.process.value = 1;
  EXPECT_TRUE(s.is_unedited());
  s.set_section_enabled("effects", false);
  EXPECT_FALSE(s.is_unedited());
  DevelopSettings masked;
  masked.masks.resize(1);
  EXPECT_FALSE(masked.is_unedited());
  DevelopSettings exposed;
  exposed.light.exposure = 0.01;
  EXPECT_FALSE(exposed.is_unedited());
}

TEST(SettingsState, RawDefaults) {
  const DevelopSettings raw = DevelopSettings::for_raw(5100, -4);
  DevelopSettings expected;
  expected.wb.temp = 5100;
  expected.wb.tint = -4;
  expected.detail.sharpen_amount = 40;
  expected.detail.nr_color = 25;
  EXPECT_EQ(raw, expected);
  EXPECT_EQ(raw.wb.mode, WbMode::AsShot);
}

TEST(SettingsSections, SwitchesListEachNameOnce) {
  DevelopSettings s;
  EXPECT_TRUE(s.section_enabled("color"));
  s.set_section_enabled("color", false);
  s.set_section_enabled("color", false);
  EXPECT_EQ(s.disabled_sections, std::vector<std::string>{"color"});
  EXPECT_FALSE(s.section_enabled("color"));
  EXPECT_TRUE(s.section_enabled("Color"));
  s.set_section_enabled("light", false);
  s.set_section_enabled("color", true);
  EXPECT_EQ(s.disabled_sections, std::vector<std::string>{"light"});
  s.set_section_enabled("absent", true);
  EXPECT_EQ(s.disabled_sections, std::vector<std::string>{"light"});
}

TEST(SettingsSections, ResetPutsASectionBack) {
  DevelopSettings s = DevelopSettings::for_raw(5000, 10);
  s.wb.mode = WbMode::Custom;
  s.wb.scale = WbScale::Kelvin;
  s.color.vibrance = 30;
  s.curve.master = {{0.5, 0.6}};
  s.curve.split_mid = 60;
  s.hdr.max_ev = 4;
  s.light.exposure = 1;
  s.enhance.denoise = 50;
  s.enhance.denoise_on = true;
  s.crop.geometry.angle = 5;
  s.geometry.upright = Upright::Full;
  s.point_colors.resize(1);
  s.point_colors[0].hue_shift = 40;
  s.red_eye.resize(1);
  s.red_eye[0].darken = 70;

  DevelopSettings unchanged = s;
  unchanged.reset_section(controls::Section::RedEye);
  unchanged.reset_section(controls::Section::PointColor);
  EXPECT_EQ(unchanged, s);

  DevelopSettings color = s;
  color.reset_section(controls::Section::Color);
  EXPECT_EQ(color.wb.temp, 6500.0);
  EXPECT_EQ(color.wb.tint, 0.0);
  EXPECT_EQ(color.wb.mode, WbMode::AsShot);
  EXPECT_EQ(color.wb.scale, WbScale::Kelvin);
  EXPECT_EQ(color.color.vibrance, 0.0);
  EXPECT_EQ(color.point_colors[0].hue_shift, 40.0);

  DevelopSettings curve = s;
  curve.reset_section(controls::Section::Curve);
  EXPECT_EQ(curve.curve, ToneCurve{});

  DevelopSettings light = s;
  light.reset_section(controls::Section::Light);
  EXPECT_EQ(light.light.exposure, 0.0);
  EXPECT_EQ(light.hdr.max_ev, 3.0);

  DevelopSettings detail = s;
  detail.reset_section(controls::Section::Detail);
  EXPECT_EQ(detail.detail, Detail{});
  EXPECT_EQ(detail.enhance.denoise, 0.0);
  EXPECT_FALSE(detail.enhance.denoise_on.has_value());

  DevelopSettings geometry = s;
  geometry.reset_section(controls::Section::Geometry);
  EXPECT_EQ(geometry.crop.geometry.angle, 0.0);
  EXPECT_EQ(geometry.geometry.upright, Upright::Full);  // not a slider
}

TEST(SettingsView, EffectiveResetsSwitchedOffSections) {
  DevelopSettings s;
  s.light.exposure = 1.5;
  s.hdr = {true, 4.0, 10, 0, 0, 0, 0, 0};
  s.curve.master = {{0.2, 0.3}};
  s.curve.split_shadows = 40;
  s.wb = {WbMode::Daylight, 5000, 20, WbScale::Kelvin};
  s.color.saturation = 10;
  s.mixer.red.hue = 5;
  s.bw_mix.blue = 7;
  s.grading.blending = 80;
  s.grading.shadows.sat = 30;
  s.point_colors.resize(2);
  s.detail.sharpen_amount = 60;
  s.enhance.denoise = 40;
  s.enhance.denoise_on = true;
  s.effects.clarity = 15;

  const SettingsView untouched = s.effective();
  EXPECT_FALSE(untouched.is_copy());
  EXPECT_EQ(&untouched.get(), &s);

  DevelopSettings light_off = s;
  light_off.set_section_enabled("light", false);
  const SettingsView light = light_off.effective();
  ASSERT_TRUE(light.is_copy());
  EXPECT_EQ(light->light.exposure, 0.0);
  EXPECT_EQ(light->hdr.max_ev, 3.0);
  EXPECT_EQ(light->hdr.sdr_brightness, 0.0);
  EXPECT_TRUE(light->hdr.enabled);
  EXPECT_TRUE(light->curve.master.empty());
  EXPECT_EQ(light->curve.split_shadows, 25.0);
  EXPECT_EQ(light->color.saturation, 10.0);
  EXPECT_EQ(light_off.light.exposure, 1.5);
  EXPECT_EQ(light_off.curve.master.size(), 1u);

  DevelopSettings color_off = s;
  color_off.set_section_enabled("color", false);
  const SettingsView color = color_off.effective();
  EXPECT_TRUE(color->point_colors.empty());
  EXPECT_EQ(color->wb.temp, 6500.0);
  EXPECT_EQ(color->wb.tint, 0.0);
  EXPECT_EQ(color->wb.mode, WbMode::AsShot);
  EXPECT_EQ(color->mixer, Mixer{});
  EXPECT_EQ(color->bw_mix, BwMix{});
  EXPECT_EQ(color->grading, ColorGrading{});
  EXPECT_EQ(color->grading.blending, 50.0);
  EXPECT_EQ(color->light.exposure, 1.5);

  DevelopSettings detail_off = s;
  detail_off.set_section_enabled("detail", false);
  detail_off.set_section_enabled("effects", false);  // left to the render stages
  const SettingsView detail = detail_off.effective();
  EXPECT_EQ(detail->detail.sharpen_amount, 0.0);
  EXPECT_EQ(detail->enhance.denoise, 0.0);
  EXPECT_FALSE(detail->enhance.denoise_on.has_value());
  EXPECT_EQ(detail->effects.clarity, 15.0);
  EXPECT_EQ(detail_off.denoise_amount(), 0.0f);
}

TEST(SettingsView, SdrRenditionAddsTheOffsets) {
  DevelopSettings s;
  EXPECT_FALSE(s.sdr_rendition().is_copy());
  s.hdr.enabled = true;
  s.hdr.sdr_brightness = 80;
  s.hdr.sdr_contrast = -30;
  s.hdr.sdr_highlights = 10;
  s.hdr.sdr_clarity = 150;
  s.light.exposure = 4.5;
  s.light.contrast = -90;
  s.light.highlights = 5;
  const SettingsView sdr = s.sdr_rendition();
  ASSERT_TRUE(sdr.is_copy());
  EXPECT_FALSE(sdr->hdr.enabled);
  EXPECT_EQ(sdr->light.exposure, 5.0);
  EXPECT_EQ(sdr->light.contrast, -100.0);
  EXPECT_EQ(sdr->light.highlights, 15.0);
  EXPECT_EQ(sdr->effects.clarity, 100.0);
  EXPECT_EQ(sdr->hdr.sdr_brightness, 80.0);
  EXPECT_TRUE(s.hdr.enabled);
  s.light.exposure = 1;
  EXPECT_DOUBLE_EQ(s.sdr_rendition()->light.exposure, 1.8);
}

TEST(SettingsState, DenoiseAmount) {
  struct Case {
    double denoise;
    std::optional<bool> on;
    float amount;
  };
  const Case cases[] = {
      {150, std::nullopt, 1.0f}, {40, false, 0.0f}, {0, true, 0.0f}, {40, std::nullopt, 0.4f},
      {-5, true, 0.0f},          {kNaN, true, 0.0f}, {0, std::nullopt, 0.0f}, {25, true, 0.25f},
  };
  for (const Case& c : cases) {
    DevelopSettings s;
    s.enhance.denoise = c.denoise;
    s.enhance.denoise_on = c.on;
    EXPECT_EQ(s.denoise_amount(), c.amount) << c.denoise;
  }
}

TEST(SettingsState, NextMaskId) {
  DevelopSettings s;
  EXPECT_EQ(s.next_mask_id(), 1u);
  for (std::uint32_t id : {1u, 7u, 3u}) {
    Mask m;
    m.id = id;
    s.masks.push_back(m);
  }
  EXPECT_EQ(s.next_mask_id(), 8u);
}

}  // namespace
}  // namespace osprane::develop::settings
