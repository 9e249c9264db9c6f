#include "engine/interchange/crs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "base/testing/shared_data.h"
#include "engine/interchange/preset_import.h"
#include "json/value.h"

namespace osprane::engine::crs {
namespace {

PropertyTable props(std::initializer_list<std::pair<std::string, std::vector<std::string>>> list) {
  PropertyTable out;
  for (const auto& [name, values] : list) out[name] = values;
  return out;
}

const json::Value* at(const json::Value& root, std::string_view path) {
  const json::Value* v = &root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    v = v->find(path.substr(start, dot == std::string_view::npos ? path.npos : dot - start));
    if (v == nullptr || dot == std::string_view::npos) return v;
    start = dot + 1;
  }
}

std::optional<double> number_at(const json::Value& root, std::string_view path) {
  const json::Value* v = at(root, path);
  return v == nullptr ? std::nullopt : v->as_f64();
}

std::optional<std::string> text_at(const json::Value& root, std::string_view path) {
  const json::Value* v = at(root, path);
  return v == nullptr || v->if_string() == nullptr ? std::nullopt : std::optional(*v->if_string());
}

TEST(CrsTest, ValueReaders) {
  const auto p = props({{"crs:A", {"+0.50"}},
                        {"crs:B", {" 1 / 4 "}},
                        {"crs:C", {"1/0"}},
                        {"crs:D", {"word"}},
                        {"crs:E", {""}},
                        {"crs:F", {"   "}},
                        {"crs:G", {"1e400"}},
                        {"crs:H", {"3", "4"}},
                        {"crs:I", {}}});
  EXPECT_EQ(num(p, "crs:A"), 0.5);
  EXPECT_EQ(num(p, "crs:B"), 0.25);
  for (const char* missing : {"crs:C", "crs:D", "crs:E", "crs:F", "crs:G", "crs:I", "crs:Z"}) {
    EXPECT_EQ(num(p, missing), std::nullopt) << missing;
  }
  EXPECT_EQ(num(p, "crs:H"), 3);
  const auto b = props({{"crs:T", {"TRUE"}}, {"crs:O", {"1"}}, {"crs:Y", {"yes"}}, {"crs:Z", {"0"}}, {"crs:X", {" "}}});
  EXPECT_EQ(boolean(b, "crs:T"), true);
  EXPECT_EQ(boolean(b, "crs:O"), true);
  EXPECT_EQ(boolean(b, "crs:Y"), false);
  EXPECT_EQ(boolean(b, "crs:Z"), false);
  EXPECT_EQ(boolean(b, "crs:X"), std::nullopt);
}

TEST(CrsTest, Curves) {
  const auto p = props({{"crs:Id", {"0, 0", "255, 255"}},
                        {"crs:Two", {"0, 0", "255, 240"}},
                        {"crs:One", {"0, 0"}},
                        {"crs:NoComma", {"0 0", "255, 255"}},
                        {"crs:Out", {"-10, 300", "128, 64"}}});
  EXPECT_EQ(curve(p, "crs:Id"), json::Value::array());
  const auto two = curve(p, "crs:Two");
  ASSERT_TRUE(two.has_value());
  EXPECT_DOUBLE_EQ(*(*two->if_array())[1].find("y")->as_f64(), 240.0 / 255.0);
  EXPECT_EQ(curve(p, "crs:One"), std::nullopt);
  EXPECT_EQ(curve(p, "crs:NoComma"), std::nullopt);
  const auto out = curve(p, "crs:Out");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out->if_array())[0].find("x")->as_f64(), 0.0);
  EXPECT_EQ((*out->if_array())[0].find("y")->as_f64(), 1.0);
}

TEST(CrsTest, PutMakesObjectsAndNeverOverwritesANonObject) {
  json::Value v = json::Value::object();
  put(v, "a.b.c", 1.0);
  EXPECT_EQ(number_at(v, "a.b.c"), 1.0);
  json::Value n = json::Value::object();
  put(n, "a", 2.0);
  put(n, "a.b", 3.0);
  EXPECT_EQ(number_at(n, "a"), 2.0);
}

struct MapCase {
  std::string what;
  PropertyTable props;
  Target target;
  std::vector<std::pair<std::string, json::Value>> want;  // path, value (null: absent)
};

TEST(CrsTest, MapsFields) {
  const json::Value absent;
  const std::vector<MapCase> cases = {
      {"2012 wins over legacy", props({{"crs:Exposure2012", {"+1.25"}}, {"crs:Exposure", {"2"}}}), Target::NoPhoto,
       {{"light.exposure", 1.25}}},
      {"legacy light",
       props({{"crs:Contrast", {"25"}}, {"crs:Shadows", {"5"}}, {"crs:Brightness", {"50"}},
              {"crs:HighlightRecovery", {"40"}}}),
       Target::NoPhoto,
       {{"light.contrast", 0.0}, {"light.blacks", 0.0}, {"light.whites", 0.0}, {"light.highlights", -40.0}}},
      {"legacy clamps", props({{"crs:Shadows", {"100"}}}), Target::NoPhoto, {{"light.blacks", -100.0}}},
      {"not legacy", props({{"crs:Exposure", {"1"}}, {"crs:ToneCurvePV2012", {"0, 0", "255, 255"}}}), Target::NoPhoto,
       {{"light.exposure", absent}, {"curve.master", json::Value::array()}}},
      {"as shot", props({{"crs:WhiteBalance", {"As Shot"}}, {"crs:Temperature", {"5000"}}}), Target::RawKelvin,
       {{"wb.mode", "asShot"}, {"wb.temp", absent}}},
      {"kelvin", props({{"crs:WhiteBalance", {"Custom"}}, {"crs:Temperature", {"5000"}}, {"crs:Tint", {"10"}}}),
       Target::RawKelvin, {{"wb.mode", "custom"}, {"wb.temp", 5000.0}, {"wb.tint", 10.0}, {"wb.scale", "kelvin"}}},
      {"incremental zero", props({{"crs:IncrementalTemperature", {"0"}}, {"crs:IncrementalTint", {"0"}}}),
       Target::Rendered, {{"wb.mode", "custom"}, {"wb.temp", 6500.0}, {"wb.tint", 0.0}, {"wb.scale", absent}}},
      {"incremental 100", props({{"crs:IncrementalTemperature", {"100"}}}), Target::Rendered,
       {{"wb.temp", 1'000'000.0 / (1'000'000.0 / 6500.0 - 80.0)}, {"wb.tint", absent}}},
      {"relative",
       props({{"crs:Temperature", {"5500"}}, {"crs:Tint", {"5"}}, {"crs:AsShotTemperature", {"5500"}},
              {"crs:AsShotTint", {"5"}}}),
       Target::RawRelative, {{"wb.mode", "custom"}, {"wb.temp", 6500.0}, {"wb.tint", 0.0}, {"wb.scale", absent}}},
      {"relative without as-shot", props({{"crs:Temperature", {"5500"}}, {"crs:Tint", {"5"}}}), Target::RawRelative,
       {{"wb.mode", "asShot"}, {"wb.temp", absent}}},
      {"rendered absolute", props({{"crs:Temperature", {"5000"}}}), Target::Rendered,
       {{"wb.mode", "custom"}, {"wb.temp", 5000.0}, {"wb.scale", absent}}},
      {"preset tint only", props({{"crs:IncrementalTint", {"10"}}}), Target::NoPhoto,
       {{"wb.mode", "custom"}, {"wb.temp", 6500.0}, {"wb.tint", 10.0}, {"wb.scale", absent}}},
      {"old master identity", props({{"crs:ToneCurve", {"0, 0", "255, 255"}}}), Target::NoPhoto,
       {{"curve.master", absent}}},
      {"channels need all three",
       props({{"crs:ToneCurvePV2012", {"0, 0", "255, 255"}}, {"crs:ToneCurvePV2012Red", {"0, 0", "255, 250"}},
              {"crs:ToneCurvePV2012Green", {"0, 0", "255, 250"}}}),
       Target::NoPhoto, {{"curve.red", absent}, {"curve.green", absent}}},
      {"treatment and mixer",
       props({{"crs:ConvertToGrayscale", {"True"}}, {"crs:SaturationAdjustmentPurple", {"-35"}},
              {"crs:GrayMixerAqua", {"+12"}}}),
       Target::NoPhoto, {{"treatment", "bw"}, {"mixer.purple.sat", -35.0}, {"bw_mix.aqua", 12.0}}},
      {"blank grayscale", props({{"crs:ConvertToGrayscale", {" "}}}), Target::NoPhoto, {{"treatment", absent}}},
      {"vignette style 2.9", props({{"crs:PostCropVignetteStyle", {"2.9"}}}), Target::NoPhoto,
       {{"vignette.style", "colorPriority"}}},
      {"vignette style 7", props({{"crs:PostCropVignetteStyle", {"7"}}}), Target::NoPhoto,
       {{"vignette.style", "highlightPriority"}}},
      {"upright 5 and 6", props({{"crs:PerspectiveUpright", {"5"}}}), Target::NoPhoto,
       {{"geometry.upright", "guided"}}},
      {"upright 6", props({{"crs:PerspectiveUpright", {"6"}}}), Target::NoPhoto, {{"geometry.upright", "off"}}},
      {"lens switches", props({{"crs:LensProfileEnable", {"0"}}, {"crs:AutoLateralCA", {"0"}}}), Target::NoPhoto,
       {{"optics.lens_profile", absent}, {"optics.remove_ca", false}}},
      {"crop",
       props({{"crs:HasCrop", {"True"}}, {"crs:CropLeft", {"0.1"}}, {"crs:CropRight", {"0.9"}},
              {"crs:CropTop", {"-0.2"}}, {"crs:CropAngle", {"60"}}}),
       Target::NoPhoto,
       {{"crop.geometry.rect.x0", 0.1}, {"crop.geometry.rect.y0", 0.0}, {"crop.geometry.rect.x1", 0.9},
        {"crop.geometry.rect.y1", 1.0}, {"crop.geometry.angle", 45.0}}},
      {"empty crop", props({{"crs:HasCrop", {"True"}}, {"crs:CropLeft", {"0.6"}}, {"crs:CropRight", {"0.4"}}}),
       Target::NoPhoto, {{"crop", absent}}},
      {"no crop", props({{"crs:HasCrop", {"False"}}, {"crs:CropLeft", {"0.6"}}}), Target::NoPhoto,
       {{"crop.geometry.rect.x0", 0.0}, {"crop.geometry.rect.x1", 1.0}, {"crop.geometry.angle", 0.0}}},
  };
  for (const MapCase& c : cases) {
    const json::Value out = to_partial(c.props, c.target);
    for (const auto& [path, want] : c.want) {
      const json::Value* got = at(out, path);
      if (want.is_null()) {
        EXPECT_EQ(got, nullptr) << c.what << ": " << path;
      } else if (want.is_number()) {
        ASSERT_NE(got, nullptr) << c.what << ": " << path;
        EXPECT_NEAR(*got->as_f64(), *want.as_f64(), 1e-9) << c.what << ": " << path;
      } else {
        ASSERT_NE(got, nullptr) << c.what << ": " << path;
        EXPECT_EQ(*got, want) << c.what << ": " << path;
      }
    }
  }
}

TEST(CrsTest, ReportListsWhatWasNotRead) {
  const auto p = props({{"crs:Look/crs:Name", {"Adobe Vivid"}},
                        {"crs:Look/crs:Amount", {"0.5"}},
                        {"crs:EnableCalibration", {"True"}},
                        {"crs:ToneCurveName2012", {"Linear"}},
                        {"crs:AutoTone", {"True"}},
                        {"crs:Version", {"15"}},
                        {"crs:PointColors", {"-1, -1, , -1"}},
                        {"crs:ToneCurvePV2012Red", {"0, 0", "255, 255"}},
                        {"crs:ToneCurvePV2012Green", {"0, 0", "255, 255"}},
                        {"crs:ToneCurvePV2012Blue", {"0, 0", "255, 255"}},
                        {"crs:Exposure2012", {"1"}},
                        {"dc:title", {"x"}}});
  const PartialReport report = to_partial_report(p, nullptr, 3, 1.5);
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{"Look", "ToneCurvePV2012Blue", "ToneCurvePV2012Green", "ToneCurvePV2012Red"}));
  auto colours = p;
  colours["crs:PointColors"] = {"0.5, 0.2, 0.1, 1"};
  EXPECT_EQ(to_partial_report(colours, nullptr, 0, 1.5).skipped.front(), "Look");
  EXPECT_NE(std::find(to_partial_report(colours, nullptr, 0, 1.5).skipped.begin(),
                      to_partial_report(colours, nullptr, 0, 1.5).skipped.end(), "PointColors"),
            to_partial_report(colours, nullptr, 0, 1.5).skipped.end());
  EXPECT_TRUE(to_partial_report(props({{"dc:title", {"x"}}}), nullptr, 0, 1.5).skipped.empty());
  // The white-balance text follows the unread names.
  const auto wb = to_partial_report(props({{"crs:Temperature", {"5500"}}, {"crs:Foo", {"1"}}}), nullptr, 3, 1.5);
  EXPECT_EQ(wb.skipped, (std::vector<std::string>{
                            "Foo", "Temperature, Tint (custom white balance without AsShotTemperature: kept As Shot)"}));
}

TEST(CrsTest, ReportsOnSeveralThreadsKeepTheirOwnLists) {
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &results] {
      const auto p = props({{"crs:Unknown" + std::to_string(i), {"1"}}, {"crs:Exposure2012", {"1"}}});
      for (int k = 0; k < 200; ++k) results[static_cast<std::size_t>(i)] = to_partial_report(p, nullptr, 0, 1.5).skipped;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)], std::vector<std::string>{"Unknown" + std::to_string(i)});
  }
}

TEST(CrsTest, PresetFromXmp) {
  const std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/' crs:Name=' Warm '"
      " crs:Temperature='5600'/></rdf:RDF></x:xmpmeta>";
  const auto preset = preset_from_xmp(packet, "file");
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(preset->name, "Warm");
  EXPECT_EQ(preset->group, "Imported Presets");
  EXPECT_EQ(preset->id, "user.xmp.imported-presets-warm");
  EXPECT_EQ(text_at(preset->settings, "wb.mode"), "custom");
  EXPECT_EQ(number_at(preset->settings, "wb.temp"), 5600.0);
  EXPECT_EQ(text_at(preset->settings, "wb.scale"), "kelvin");
  const std::string only_names =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/' crs:Name='A' crs:Group='B'"
      " crs:UUID='0A1B-FF'/></rdf:RDF></x:xmpmeta>";
  EXPECT_EQ(preset_from_xmp(only_names, "file"), std::nullopt);
}

TEST(CrsTest, Predicates) {
  EXPECT_FALSE(has_adjustments(props({{"crs:AlreadyApplied", {"True"}}, {"crs:Exposure2012", {"1"}}})));
  EXPECT_TRUE(has_adjustments(props({{"crs:AlreadyApplied", {" True"}}, {"crs:Exposure2012", {"1"}}})));
  EXPECT_FALSE(has_adjustments(props({{"crs:Version", {"1"}}, {"crs:ProcessVersion", {"1"}}, {"crs:HasSettings", {"True"}}})));
  EXPECT_TRUE(has_adjustments(props({{"crs:Look/crs:Name", {"x"}}})));
  EXPECT_EQ(camera_profile_name(props({{"crs:CameraProfile", {"  "}}})), std::nullopt);
  EXPECT_TRUE(has_saved_upright_transform(
      props({{"crs:UprightTransform_0", {""}}, {"crs:UprightTransform_1", {"1 0 0"}}})));
  EXPECT_FALSE(has_saved_upright_transform(props({{"crs:UprightTransformCount", {"6"}}})));
}

}  // namespace
}  // namespace osprane::engine::crs
