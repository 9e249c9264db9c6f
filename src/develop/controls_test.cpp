#include "develop/controls.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/testing/values.h"
#include "develop/settings.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::develop::controls {
namespace {

using settings::DevelopSettings;

using osprane::testing::kNaN;
using osprane::testing::kInf;

TEST(ControlTable, HasEveryRowOnceWithConsistentRanges) {
  ASSERT_EQ(CONTROLS.size(), 122u);
  ASSERT_EQ(INDEXED_CONTROLS.size(), 10u);
  EXPECT_EQ(CONTROLS.front().id, "profile.amount");
  EXPECT_EQ(CONTROLS.back().id, "crop.angle");
  std::set<std::string_view> ids;
  for (std::span<const ControlSpec> table :
       {std::span<const ControlSpec>(CONTROLS), std::span<const ControlSpec>(INDEXED_CONTROLS)}) {
    for (const ControlSpec& spec : table) {
      EXPECT_TRUE(ids.insert(spec.id).second) << spec.id;
      EXPECT_LT(spec.min, spec.max) << spec.id;
      EXPECT_GE(spec.default_value, spec.min) << spec.id;
      EXPECT_LE(spec.default_value, spec.max) << spec.id;
      EXPECT_GT(spec.step, 0.0) << spec.id;
      EXPECT_LE(spec.decimals, 2) << spec.id;
    }
  }
  // Only the templates carry the two indexed sections.
  for (const ControlSpec& spec : CONTROLS) {
    EXPECT_NE(spec.section, Section::PointColor);
    EXPECT_NE(spec.section, Section::RedEye);
  }
}

TEST(ControlTable, RowsCarryTheirRangesSectionsAndTracks) {
  struct Row {
    std::string_view id, label;
    double min, max, def, step;
    int decimals;
    Section section;
    Track track;
  };
  const Row rows[] = {
      {"profile.amount", "Amount", 0, 200, 100, 1, 0, Section::Profile, Track::plain()},
      {"wb.temp", "Temp", 2000, 50000, 6500, 50, 0, Section::Color, Track::temp()},
      {"wb.tint", "Tint", -150, 150, 0, 1, 0, Section::Color, Track::tint()},
      {"light.exposure", "Exposure", -5, 5, 0, 0.01, 2, Section::Light, Track::centered()},
      {"hdr.maxEv", "HDR Headroom", 0, 5, 3, 0.1, 1, Section::Light, Track::plain()},
      {"hdr.sdrClarity", "SDR Clarity", -100, 100, 0, 1, 0, Section::Light, Track::centered()},
      {"curve.splitShadows", "Shadows split", 10, 70, 25, 1, 0, Section::Curve, Track::plain()},
      {"curve.splitHighlights", "Highlights split", 30, 90, 75, 1, 0, Section::Curve, Track::plain()},
      {"curve.refineSaturation", "Refine Saturation", 0, 100, 100, 1, 0, Section::Curve,
       Track::gradient("#7a7a7a", "#d85a3a")},
      {"color.vibrance", "Vibrance", -100, 100, 0, 1, 0, Section::Color, Track::gradient("#7a7a7a", "#d8406a")},
      {"mixer.orange.sat", "Orange Saturation", -100, 100, 0, 1, 0, Section::Mixer, Track::sat(1)},
      {"mixer.magenta.lum", "Magenta Luminance", -100, 100, 0, 1, 0, Section::Mixer, Track::lum(7)},
      {"bw.aqua", "Aqua", -100, 100, 0, 1, 0, Section::BwMix, Track::lum(4)},
      {"grading.midtones.hue", "Midtones Hue", 0, 360, 0, 1, 0, Section::Grading, Track::rainbow()},
      {"grading.global.sat", "Global Saturation", 0, 100, 0, 1, 0, Section::Grading, Track::plain()},
      {"grading.shadows.lum", "Shadows Luminance", -100, 100, 0, 1, 0, Section::Grading, Track::centered()},
      {"grading.blending", "Blending", 0, 100, 50, 1, 0, Section::Grading, Track::plain()},
      {"vignette.amount", "Vignette", -100, 100, 0, 1, 0, Section::Vignette, Track::gradient("#101010", "#f0f0f0")},
      {"grain.size", "Size", 0, 100, 25, 1, 0, Section::Grain, Track::plain()},
      {"enhance.denoise", "Amount", 0, 100, 0, 1, 0, Section::Detail, Track::plain()},
      {"detail.sharpenRadius", "Radius", 0.5, 3, 1, 0.1, 1, Section::Detail, Track::plain()},
      {"detail.nrColorSmoothness", "Smoothness", 0, 100, 50, 1, 0, Section::Detail, Track::plain()},
      {"optics.defringePurpleHueHi", "Purple Hue High", 10, 100, 70, 1, 0, Section::Optics,
       Track::gradient("#6040e0", "#d040b0")},
      {"optics.caBlue", "Blue/Yellow Fringe", -100, 100, 0, 1, 0, Section::Optics,
       Track::gradient("#d0c030", "#4060e0")},
      {"geometry.rotate", "Rotate", -10, 10, 0, 0.1, 1, Section::Geometry, Track::centered()},
      {"geometry.scale", "Scale", 50, 150, 100, 1, 0, Section::Geometry, Track::plain()},
      {"geometry.offsetY", "Offset Y", -100, 100, 0, 0.1, 1, Section::Geometry, Track::centered()},
      {"calibration.shadowsTint", "Shadows Tint", -100, 100, 0, 1, 0, Section::Calibration, Track::tint()},
      {"calibration.blueSat", "Blue Saturation", -100, 100, 0, 1, 0, Section::Calibration,
       Track::gradient("#7a7a7a", "#3a60e0")},
      {"crop.angle", "Straighten", -45, 45, 0, 0.01, 2, Section::Geometry, Track::centered()},
      {"pointColor.hueShift", "Hue", -100, 100, 0, 1, 0, Section::PointColor, Track::rainbow()},
      {"pointColor.lumRange", "Luminance Range", 0, 100, 50, 1, 0, Section::PointColor,
       Track::gradient("#202020", "#f0f0f0")},
      {"redEye.darken", "Darken", 0, 100, 50, 1, 0, Section::RedEye, Track::gradient("#d0d0d0", "#101010")},
  };
  for (const Row& r : rows) {
    const ControlSpec* spec = nullptr;
    for (const auto& s : CONTROLS) if (s.id == r.id) spec = &s;
    for (const auto& s : INDEXED_CONTROLS) if (s.id == r.id) spec = &s;
    ASSERT_NE(spec, nullptr) << r.id;
    EXPECT_EQ(spec->label, r.label) << r.id;
    EXPECT_EQ(spec->min, r.min) << r.id;
    EXPECT_EQ(spec->max, r.max) << r.id;
    EXPECT_EQ(spec->default_value, r.def) << r.id;
    EXPECT_EQ(spec->step, r.step) << r.id;
    EXPECT_EQ(spec->decimals, r.decimals) << r.id;
    EXPECT_EQ(spec->section, r.section) << r.id;
    EXPECT_EQ(spec->track, r.track) << r.id;
  }
}

TEST(ControlTable, SectionsHoldTheExpectedNumberOfRows) {
  std::array<int, kSectionCount> counts{};
  for (const ControlSpec& spec : CONTROLS) ++counts[static_cast<std::size_t>(spec.section)];
  const std::pair<Section, int> expected[] = {
      {Section::Light, 13},   {Section::Curve, 8},     {Section::Color, 4},     {Section::Mixer, 24},
      {Section::BwMix, 8},    {Section::Grading, 14},  {Section::Effects, 3},   {Section::Vignette, 5},
      {Section::Grain, 3},    {Section::Detail, 11},   {Section::Optics, 13},   {Section::Geometry, 8},
      {Section::Profile, 1},  {Section::Calibration, 7}, {Section::PointColor, 0}, {Section::RedEye, 0},
  };
  for (const auto& [section, n] : expected) EXPECT_EQ(counts[static_cast<std::size_t>(section)], n) << section_name(section);
  int highlights = 0, detail = 0;
  for (const ControlSpec& spec : CONTROLS) {
    highlights += spec.label == "Highlights";
    detail += spec.label == "Detail";
  }
  EXPECT_EQ(highlights, 3);
  EXPECT_EQ(detail, 3);
}

// The settings path a table id names: the prefix's key, then the camelCase
// segments as snake_case keys, with the three exceptions.
std::vector<std::string> expected_path(std::string_view id) {
  if (id == "optics.defringePurple") return {"optics", "defringe_purple_amount"};
  if (id == "optics.defringeGreen") return {"optics", "defringe_green_amount"};
  if (id == "crop.angle") return {"crop", "geometry", "angle"};
  std::vector<std::string> path;
  std::string part;
  auto flush = [&] {
    path.push_back(part == "bw" && path.empty() ? "bw_mix" : part);
    part.clear();
  };
  for (char c : id) {
    if (c == '.') { flush(); continue; }
    if (std::isupper(static_cast<unsigned char>(c))) {
      part += '_';
      part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      part += c;
    }
  }
  flush();
  return path;
}

const json::Value* at(const json::Value& v, const std::vector<std::string>& path) {
  const json::Value* node = &v;
  for (const auto& key : path) {
    node = node->find(key);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Every row reads and writes exactly the settings field its id names, and
// its default is the default record's value of that field.
TEST(ControlAccess, EveryRowReachesItsOwnField) {
  const DevelopSettings defaults;
  const json::Value default_json = [&] {
    json::Value v = defaults.to_json();
    v.insert("hdr", json::to_value(defaults.hdr));
    return v;
  }();
  for (const ControlSpec& spec : CONTROLS) {
    const auto path = expected_path(spec.id);
    const json::Value* field = at(default_json, path);
    ASSERT_NE(field, nullptr) << spec.id;
    EXPECT_EQ(field->as_f64(), spec.default_value) << spec.id;
    EXPECT_EQ(get(defaults, spec.id), spec.default_value) << spec.id;

    DevelopSettings changed;
    const double value = spec.min + (spec.max - spec.min) * 0.375;
    ASSERT_TRUE(set(changed, spec.id, value)) << spec.id;
    EXPECT_EQ(get(changed, spec.id), value) << spec.id;
    json::Value changed_json = changed.to_json();
    if (changed_json.find("hdr") == nullptr) changed_json.insert("hdr", json::to_value(changed.hdr));
    const json::Value* written = at(changed_json, path);
    ASSERT_NE(written, nullptr) << spec.id;
    EXPECT_EQ(written->as_f64(), value) << spec.id;
    // Putting the default back at that one place restores the default JSON.
    json::Value restored = changed_json;
    json::Value* node = &restored;
    for (const auto& key : path) node = node->find(key);
    *node = *field;
    EXPECT_EQ(restored, default_json) << spec.id << " wrote more than its field";
  }
}

TEST(ControlAccess, SetClampsAndDefaultsNonFiniteValues) {
  struct Case {
    std::string_view id;
    double value;
    double stored;
  };
  const Case cases[] = {
      {"light.exposure", 12.25, 5.0},  {"light.exposure", kNaN, 0.0},     {"light.exposure", -kInf, 0.0},
      {"light.exposure", -7.0, -5.0},  {"wb.temp", 12.25, 2000.0},      {"wb.temp", kInf, 6500.0},
      {"curve.splitMid", 12.25, 20.0}, {"crop.angle", 90.0, 45.0},        {"detail.sharpenRadius", 0.0, 0.5},
      {"light.exposure", 0.123456, 0.123456},
  };
  for (const Case& c : cases) {
    DevelopSettings s;
    s.curve.split_shadows = 60.0;  // the splits are not clamped against each other
    ASSERT_TRUE(set(s, c.id, c.value)) << c.id;
    EXPECT_EQ(get(s, c.id), c.stored) << c.id << " " << c.value;
  }
  DevelopSettings s;
  s.wb.mode = settings::WbMode::Daylight;
  s.wb.scale = settings::WbScale::Kelvin;
  ASSERT_TRUE(set(s, "wb.temp", 5000));
  EXPECT_EQ(s.wb.mode, settings::WbMode::Daylight);
  EXPECT_EQ(s.wb.scale, settings::WbScale::Kelvin);
  EXPECT_EQ(s.crop.geometry.angle, 0.0);
  ASSERT_TRUE(set(s, "crop.angle", 3.5));
  EXPECT_EQ(s.crop.geometry.angle, 3.5);
  ASSERT_TRUE(set(s, "bw.green", -20));
  EXPECT_EQ(s.bw_mix.green, -20.0);
}

TEST(ControlAccess, UnknownIdsAreNotControls) {
  DevelopSettings s;
  const DevelopSettings before = s;
  for (std::string_view id : {"", "light", "light.Exposure", "light.exposure ", "pointColor.hueShift", "redEye.darken",
                              "mixer.red", "hdr.enabled", "wb.mode"}) {
    EXPECT_EQ(find(id), nullptr) << id;
    EXPECT_FALSE(get(s, id).has_value()) << id;
    EXPECT_FALSE(set(s, id, 1.0)) << id;
  }
  EXPECT_EQ(s, before);
}

TEST(ControlAccess, SplitsIndexedIds) {
  struct Case {
    std::string_view id;
    std::optional<IndexedId> split;
  };
  const Case cases[] = {
      {"redEye.1.darken", IndexedId{"redEye", 1, "darken"}},
      {"redEye.+1.darken", IndexedId{"redEye", 1, "darken"}},
      {"redEye.01.darken", IndexedId{"redEye", 1, "darken"}},
      {"redEye.1.darken.x", IndexedId{"redEye", 1, "darken.x"}},
      {"a.0.", IndexedId{"a", 0, ""}},
      {"p.18446744073709551615.f", IndexedId{"p", 18446744073709551615ull, "f"}},
      {"p.18446744073709551616.f", std::nullopt},
      {"redEye.-1.darken", std::nullopt},
      {"redEye..darken", std::nullopt},
      {"redEye.+.darken", std::nullopt},
      {"redEye.1", std::nullopt},
      {"redEye.1x.darken", std::nullopt},
      {"redEye", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_indexed(c.id), c.split) << c.id;
}

TEST(ControlAccess, IndexedControlsReachExistingSamplesOnly) {
  DevelopSettings s;
  s.point_colors.resize(2);
  s.red_eye.resize(2);
  const DevelopSettings before = s;

  EXPECT_EQ(find("pointColor.99.hueShift"), &INDEXED_CONTROLS[0]);
  EXPECT_FALSE(get(s, "pointColor.3.hueShift").has_value());
  EXPECT_FALSE(set(s, "pointColor.3.hueShift", 10));
  EXPECT_EQ(s, before);

  s.point_colors.resize(4);
  ASSERT_TRUE(set(s, "pointColor.3.hueShift", 150));
  EXPECT_EQ(s.point_colors[3].hue_shift, 100.0);  // clamped to the template's range
  EXPECT_EQ(s.point_colors[2].hue_shift, 0.0);
  ASSERT_TRUE(set(s, "pointColor.0.lumRange", kNaN));
  EXPECT_EQ(s.point_colors[0].lum_range, 50.0);

  ASSERT_TRUE(set(s, "redEye.+1.darken", 30));
  EXPECT_EQ(s.red_eye[1].darken, 30.0);
  EXPECT_EQ(get(s, "redEye.01.darken"), 30.0);
  ASSERT_TRUE(set(s, "redEye.0.pupilSize", -5));
  EXPECT_EQ(s.red_eye[0].pupil_size, 0.0);
  EXPECT_FALSE(set(s, "redEye.-1.darken", 10));
  EXPECT_FALSE(set(s, "redEye.1.darken.x", 10));
  EXPECT_EQ(indexed_field(s, "pointColor.1.sat"), nullptr);
  EXPECT_EQ(indexed_field(s, "pointColor.1.satShift"), &s.point_colors[1].sat_shift);
}

TEST(ControlAccess, ListsIndexedInstancesTemplateByTemplate) {
  DevelopSettings s;
  s.point_colors.resize(2);
  s.red_eye.resize(1);
  const auto instances = indexed_instances(s);
  ASSERT_EQ(instances.size(), 18u);
  EXPECT_EQ(instances[0].first, "pointColor.0.hueShift");
  EXPECT_EQ(instances[1].first, "pointColor.1.hueShift");
  EXPECT_EQ(instances[2].first, "pointColor.0.satShift");
  EXPECT_EQ(instances[16].first, "redEye.0.pupilSize");
  EXPECT_EQ(instances[17].first, "redEye.0.darken");
  EXPECT_EQ(instances[17].second, &INDEXED_CONTROLS[9]);
  EXPECT_TRUE(indexed_instances(DevelopSettings{}).empty());
}

const ControlSpec& spec_of(std::string_view id) {
  const ControlSpec* spec = find(id);
  if (spec == nullptr) ADD_FAILURE() << id;
  return *spec;
}

TEST(ControlFormat, ShowsDecimalsAndSign) {
  struct Case {
    std::string_view id;
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {"light.exposure", 0.5, "+0.50"}, {"light.exposure", 0.004, "+0.00"}, {"light.exposure", -1.256, "-1.26"},
      {"grain.size", 25, "25"},         {"light.contrast", -3, "-3"},       {"light.contrast", 0, "0"},
      {"hdr.maxEv", 2.25, "2.2"},       {"light.contrast", 12.6, "+13"},    {"geometry.offsetX", 3, "+3.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(spec_of(c.id).format(c.value), c.text) << c.id << " " << c.value;
}

TEST(ControlSlider, TemperatureHasItsMiddleAt7000Kelvin) {
  const ControlSpec& temp = spec_of("wb.temp");
  EXPECT_EQ(temp.position(7000), 0.5);
  EXPECT_EQ(temp.position(2000), 0.0);
  EXPECT_EQ(temp.position(60000), 1.0);
  EXPECT_EQ(temp.position(kNaN), temp.position(6500));
  EXPECT_DOUBLE_EQ(temp.position(4500), 0.25);
  EXPECT_EQ(temp.value_at(0.5), 7000.0);
  EXPECT_DOUBLE_EQ(temp.value_at(0.25), 4500.0);
  EXPECT_EQ(temp.value_at(1.0), 50000.0);
  EXPECT_EQ(temp.value_at(7.0), 50000.0);
  EXPECT_EQ(temp.value_at(kNaN), 2000.0);
  EXPECT_EQ(temp.value_at(-kInf), 2000.0);
  // The warm half is logarithmic: 0.75 lies at 7000 + 1000 * (sqrt(44) - 1).
  EXPECT_NEAR(temp.value_at(0.75), 7000.0 + 1000.0 * (std::sqrt(44.0) - 1.0), 1e-6);
  for (double k : {2000.0, 3000.0, 6500.0, 7000.0, 7001.0, 12000.0, 30000.0, 49999.0, 50000.0}) {
    EXPECT_NEAR(temp.value_at(temp.position(k)), k, 1e-6 * k) << k;
  }
}

TEST(ControlSlider, OtherControlsAreLinear) {
  const ControlSpec& exposure = spec_of("light.exposure");
  EXPECT_EQ(exposure.position(0), 0.5);
  EXPECT_EQ(exposure.position(9), 1.0);
  EXPECT_EQ(exposure.position(kInf), 0.5);  // the default's position
  EXPECT_EQ(exposure.value_at(0.75), 2.5);
  EXPECT_EQ(exposure.value_at(-1), -5.0);
  const ControlSpec& radius = spec_of("detail.sharpenRadius");
  EXPECT_DOUBLE_EQ(radius.position(1.75), 0.5);
  EXPECT_DOUBLE_EQ(radius.value_at(0.2), 1.0);
}

TEST(ControlJson, WritesEveryMemberAndTheTrackForm) {
  EXPECT_EQ(json::print(spec_of("vignette.amount").write_json_value()),
            R"({"decimals":0,"default":0.0,"id":"vignette.amount","label":"Vignette","max":100.0,"min":-100.0,)"
            R"("section":"vignette","step":1.0,"track":{"from":"#101010","kind":"gradient","to":"#f0f0f0"}})");
  EXPECT_EQ(json::print(write_track(spec_of("mixer.blue.hue").track)), R"({"band":5,"kind":"hue"})");
  EXPECT_EQ(json::print(write_track(spec_of("light.exposure").track)), R"({"kind":"centered"})");
  EXPECT_EQ(json::print(write_track(spec_of("wb.temp").track)), R"({"kind":"temp"})");
  EXPECT_EQ(json::print(write_section(Section::BwMix)), R"("bwMix")");
}

TEST(ControlJson, ReadsSections) {
  EXPECT_EQ(read_section(json::Value("light")), Section::Light);
  EXPECT_EQ(read_section(json::parse(R"({"pointColor":null})").value()), Section::PointColor);
  for (std::string_view text : {R"("Light")", "7", R"({"light":1})", R"({})", R"({"light":null,"curve":null})",
                                "null", R"(["light"])"}) {
    EXPECT_FALSE(read_section(json::parse(text).value()).has_value()) << text;
  }
  const auto error = read_section(json::Value("optic"));
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().display(),
            "unknown variant `optic`, expected one of `light`, `curve`, `color`, `mixer`, `bwMix`, `grading`, "
            "`effects`, `vignette`, `grain`, `detail`, `optics`, `geometry`, `profile`, `calibration`, "
            "`pointColor`, `redEye`");
  for (Section s : kAllSections) EXPECT_EQ(section_from_name(section_name(s)), s);
}

TEST(ControlListing, ListsTheTableThenTheIndexedInstances) {
  DevelopSettings s;
  s.light.exposure = 1.5;
  const json::Value all = list_controls(s, std::nullopt);
  ASSERT_EQ(all.if_array()->size(), 122u);
  for (std::size_t i = 0; i < 122; ++i) {
    EXPECT_EQ(*(*all.if_array())[i].find("id")->if_string(), CONTROLS[i].id);
  }
  EXPECT_EQ((*all.if_array())[3].find("value")->as_f64(), 1.5);

  const json::Value color = list_controls(s, Section::Color);
  std::vector<std::string> ids;
  for (const auto& item : *color.if_array()) ids.push_back(*item.find("id")->if_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"wb.temp", "wb.tint", "color.vibrance", "color.saturation"}));

  s.point_colors.resize(2);
  s.point_colors[1].sat_shift = -12;
  s.red_eye.resize(1);
  const json::Value points = list_controls(s, Section::PointColor);
  const auto& items = *points.if_array();
  ASSERT_EQ(items.size(), 16u);
  EXPECT_EQ(*items[0].find("id")->if_string(), "pointColor.0.hueShift");
  EXPECT_EQ(*items[1].find("id")->if_string(), "pointColor.1.hueShift");
  EXPECT_EQ(*items[2].find("id")->if_string(), "pointColor.0.satShift");
  EXPECT_EQ(items[3].find("value")->as_f64(), -12.0);
  EXPECT_EQ(*items[3].find("label")->if_string(), "Saturation");
  EXPECT_EQ(list_controls(s, std::nullopt).if_array()->size(), 122u + 16u + 2u);
}

}  // namespace
}  // namespace osprane::develop::controls
