#include "engine/interchange/preset_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/testing/shared_data.h"
#include "engine/testing/zip_files.h"
#include "json/value.h"

namespace osprane::engine::preset_import {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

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

std::string packet(std::string_view attributes, std::string_view body = "") {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/' " +
         std::string(attributes) + ">" + std::string(body) + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(PresetImportTest, GroupFromDir) {
  EXPECT_EQ(group_from_dir("Presets/Lightroom Presets 2"), std::nullopt);
  EXPECT_EQ(group_from_dir("/Users/me/Moody Tones/Lightroom"), "Moody Tones");
  EXPECT_EQ(group_from_dir("Pack One\\Faded.lmp"), "Pack One");
  EXPECT_EQ(group_from_dir("/Users/me/Presets"), "me");
  EXPECT_EQ(group_from_dir("Film Pack/Lightroom/Presets"), "Film Pack");
  EXPECT_EQ(group_from_dir("Café Looks/XMP"), "Café Looks");
}

TEST(PresetImportTest, SlugDelocalizeAndEmbeddedXmp) {
  EXPECT_EQ(slug("Imported Presets-Warm Tone"), "imported-presets-warm-tone");
  EXPECT_EQ(slug("--Café  2--"), "caf-2");
  EXPECT_EQ(slug("***"), "preset");
  EXPECT_EQ(delocalize("$$$/AgDevelop/Presets/Warm=Warm Tones"), "Warm Tones");
  EXPECT_EQ(delocalize("$$$/Only/Key"), "Only/Key");
  EXPECT_EQ(delocalize("Plain"), "Plain");
  EXPECT_EQ(embedded_xmp(bytes_of("junk<x:xmpmeta a>b</x:xmpmeta>tail")), "<x:xmpmeta a>b</x:xmpmeta>");
  EXPECT_EQ(embedded_xmp(bytes_of("junk<x:xmpmeta a>b")), std::nullopt);
  EXPECT_EQ(embedded_xmp(bytes_of("<x:xmpmet")), std::nullopt);
}

TEST(PresetImportTest, XmpPresetsByName) {
  auto warm = read_presets("dir/Warm.XMP", bytes_of(packet("crs:Name=' Golden Hour ' crs:Exposure2012='0.5'")), std::nullopt);
  ASSERT_TRUE(warm.has_value()) << warm.error();
  EXPECT_EQ((*warm)[0].preset.name, "Golden Hour");
  EXPECT_EQ((*warm)[0].preset.id, "user.xmp.imported-presets-golden-hour");
  auto stem = read_presets("Warm Tone.xmp", bytes_of("\xEF\xBB\xBF" + packet("crs:Name=' ' crs:Exposure2012='0.5'")), std::nullopt);
  ASSERT_TRUE(stem.has_value()) << stem.error();
  EXPECT_EQ((*stem)[0].preset.name, "Warm Tone");
  EXPECT_EQ((*stem)[0].preset.id, "user.xmp.imported-presets-warm-tone");
  auto uuid = read_presets("a.xmp", bytes_of(packet("crs:UUID='ABC-123' crs:Exposure2012='1'")), "Mine");
  EXPECT_EQ((*uuid)[0].preset.id, "user.xmp.abc-123");
  EXPECT_EQ((*uuid)[0].preset.group, "Mine");
  auto look = read_presets("l.xmp", bytes_of(packet("", "<crs:Look rdf:parseType='Resource'><crs:Name>Adobe Vivid</crs:Name>"
                                                       "<crs:Amount>0.5</crs:Amount></crs:Look>")),
                           std::nullopt);
  ASSERT_TRUE(look.has_value()) << look.error();
  EXPECT_EQ((*look)[0].preset.settings.if_object()->size(), 1u);
  EXPECT_EQ(*at((*look)[0].preset.settings, "profile.look.name"), json::Value("Adobe Vivid"));
  EXPECT_EQ(*at((*look)[0].preset.settings, "profile.look.amount"), json::Value(50.0));
  EXPECT_EQ(read_presets("n.xmp", bytes_of(packet("crs:Name='x'")), std::nullopt).error(),
            "no develop settings in this XMP file");
}

TEST(PresetImportTest, PhotosKeepOnlyWhatIsNotTheirOwn) {
  auto asshot = read_presets("a.dng", bytes_of("II*\0" + packet("crs:Exposure2012='1' crs:HasCrop='True' crs:CropLeft='0.1'"
                                                                " crs:WhiteBalance='As Shot'")),
                             std::nullopt);
  ASSERT_TRUE(asshot.has_value()) << asshot.error();
  const json::Value& s = (*asshot)[0].preset.settings;
  EXPECT_NE(at(s, "light.exposure"), nullptr);
  EXPECT_EQ(at(s, "crop"), nullptr);
  EXPECT_EQ(at(s, "wb"), nullptr);
  auto daylight = read_presets("b.jpg", bytes_of(packet("crs:WhiteBalance='Daylight'")), std::nullopt);
  ASSERT_TRUE(daylight.has_value()) << daylight.error();
  EXPECT_EQ(*at((*daylight)[0].preset.settings, "wb.mode"), json::Value("daylight"));
  EXPECT_EQ(read_presets("c.jpeg", bytes_of("\xFF\xD8 no packet"), std::nullopt).error(),
            "this photo carries no edits (no XMP)");
  EXPECT_EQ(read_presets("c.tif", bytes_of("<x:xmpmeta never closed"), std::nullopt).error(),
            "this photo carries no edits (no XMP)");
  EXPECT_EQ(read_presets("c.tiff", bytes_of(packet("crs:HasCrop='True'")), std::nullopt).error(),
            "this photo carries no edits we can use");
}

TEST(PresetImportTest, OwnFilesGoToTheOwnReader) {
  std::vector<std::string> seen;
  const OwnPresetReader own = [&](std::string_view path, std::span<const std::uint8_t>) {
    seen.emplace_back(path);
    develop::presets::Preset p;
    p.group = std::string(kDefaultGroup);
    return std::expected<std::vector<develop::presets::Preset>, std::string>(std::vector{p});
  };
  for (const char* path : {"Warm.json", "Warm.qvpreset", "Warm", ".xmp"}) {
    auto got = read_presets(path, bytes_of("{}"), "Suggested", own);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ((*got)[0].preset.group, "Suggested");
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(read_presets("Warm.json", bytes_of("{}"), std::nullopt).error(), "not a preset file");
}

// ---- Lightroom templates ----

TEST(PresetImportTest, TemplateSettings) {
  const std::string text = R"(s = { title = "$$$/AgDevelop/Presets/Warm=Warm Tones", value = { settings = {
    Exposure2012 = 0.35, Temperature = 5500, AutoLateralCA = true, EnableGrain = false,
    ToneCurvePV2012 = { 0, 0, 64, 60, 255, 255 }, ToneCurveOdd = { 0, 0, 255 }, Empty = {},
    Look = { Name = "Adobe Vivid", Amount = 0.8 }, Names = { "a", "b" }, Exposure2012 = 0.5,
    PaintBasedCorrections = { { What = "Correction", CorrectionMasks = { { What = "Mask/Paint", Dabs = { "d 0.1 0.2" } } } } },
  } } })";
  auto props = lrtemplate_props(text);
  ASSERT_TRUE(props.has_value()) << props.error();
  EXPECT_EQ(props->name, "Warm Tones");
  using V = std::vector<std::string>;
  EXPECT_EQ(props->props.at("crs:Exposure2012"), V{"0.5"});
  EXPECT_EQ(props->props.at("crs:Temperature"), V{"5500"});
  EXPECT_EQ(props->props.at("crs:AutoLateralCA"), V{"True"});
  EXPECT_EQ(props->props.at("crs:EnableGrain"), V{"False"});
  EXPECT_EQ(props->props.at("crs:ToneCurvePV2012"), (V{"0, 0", "64, 60", "255, 255"}));
  EXPECT_EQ(props->props.at("crs:ToneCurveOdd"), V{"0, 0"});
  EXPECT_FALSE(props->props.contains("crs:Empty"));
  EXPECT_FALSE(props->props.contains("crs:Look"));
  EXPECT_EQ(props->props.at("crs:Look/crs:Name"), V{"Adobe Vivid"});
  EXPECT_EQ(props->props.at("crs:Look/crs:Amount"), V{"0.8"});
  EXPECT_EQ(props->props.at("crs:Names"), V{"(table)"});
  EXPECT_EQ(props->props.at("crs:PaintBasedCorrections"), V{"(table)"});
  ASSERT_TRUE(props->values.contains("crs:PaintBasedCorrections"));
  const auto& list = std::get<meta::xmp::XmpValue::List>(props->values.at("crs:PaintBasedCorrections").value);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].field("crs:CorrectionMasks"), nullptr);

  EXPECT_EQ(lrtemplate_props("s = { title = '  ', value = { settings = { Dehaze = 5 } } }")->name, std::nullopt);
  EXPECT_EQ(lrtemplate_props("s = { title = 'x', value = 'no' }").error(), "no develop settings in this template");
  EXPECT_EQ(lrtemplate_props("s = { title = 'x', value = { uuid = 'u' } }").error(),
            "no develop settings in this template");
  EXPECT_EQ(lrtemplate_props("s = { 1, 2 }").error(), "no develop settings in this template");
  EXPECT_EQ(lrtemplate_props("s = {").error(), "unterminated table at byte 5");
}

TEST(PresetImportTest, RealTemplates) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  struct Case {
    std::string file;
    std::string name_or_error;
    bool ok;
  };
  const Case cases[] = {
      {"derryl_samplePreset.lrtemplate", "", true},
      {"morganp_Sharpen30-NR10-CL10-LensCorrect.lrtemplate", "", true},
      {"pedro_Dehaze_50.lrtemplate", "Dehaze 50", true},
      {"synaptic_Bangkok_1.lrtemplate", "", true},
      {"synaptic_Hong_Kong_1.lrtemplate", "", true},
      {"synaptic_Kowloon_1.lrtemplate", "", true},
      {"synaptic_Lens_Correction_Plus.lrtemplate", "", true},
      {"synaptic_Noise_Reduction_2.lrtemplate", "", true},
      // Its e-mail string is never closed: not Lua at all.
      {"morganp_Metadata_2014_Copyright.lrtemplate", "bad number at byte 398", false},
      {"pedro_Acros_Red.lrtemplate", "no develop settings we can use in this template", false},
      {"pedro_Classic_Chrome.lrtemplate", "no develop settings we can use in this template", false},
      {"pedro_Soften_Skin.lrtemplate", "no develop settings in this template", false},
  };
  for (const Case& c : cases) {
    const fs::path path = data / "presets" / "lrtemplate" / c.file;
    auto got = read_presets(path.native(), testing::read_file(path), std::nullopt);
    if (!c.ok) {
      ASSERT_FALSE(got.has_value()) << c.file;
      EXPECT_EQ(got.error(), c.name_or_error) << c.file;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.file << ": " << got.error();
    ASSERT_EQ(got->size(), 1u);
    const develop::presets::Preset& preset = (*got)[0].preset;
    EXPECT_FALSE(preset.name.empty()) << c.file;
    EXPECT_TRUE(preset.id.starts_with("user.xmp.")) << c.file;
    EXPECT_FALSE(preset.settings.if_object()->empty()) << c.file;
    if (!c.name_or_error.empty()) {
      EXPECT_EQ(preset.name, c.name_or_error);
    }
    if (c.file == "pedro_Dehaze_50.lrtemplate") {
      EXPECT_EQ(*at(preset.settings, "effects.dehaze"), json::Value(50.0));
      EXPECT_EQ(preset.id, "user.xmp.imported-presets-dehaze-50");
    }
  }
}

// ---- Bundles ----

Bytes stored_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<testing::zip_files::Member> members;
  for (const auto& [name, data] : files) members.push_back(testing::zip_files::stored(name, data));
  return testing::zip_files::archive(members);
}

TEST(PresetImportTest, Bundles) {
  const std::string xmp = packet("crs:Exposure2012='1'");
  auto grouped = read_presets("Pack.zip", stored_zip({{"Film Pack/Lightroom/Presets/Kodak.xmp", xmp},
                                                     {"Vintage 2024/Presets/a.xmp", xmp},
                                                     {"__MACOSX/._a.xmp", "fork"},
                                                     {"b.xmp", xmp},
                                                     {"c.jpg", "x"}}),
                             "Caller");
  ASSERT_TRUE(grouped.has_value()) << grouped.error();
  ASSERT_EQ(grouped->size(), 3u);
  EXPECT_EQ((*grouped)[0].preset.group, "Film Pack");
  EXPECT_EQ((*grouped)[1].preset.group, "Vintage 2024");
  EXPECT_EQ((*grouped)[2].preset.group, "Pack");
  EXPECT_EQ(read_presets("Presets.zip", stored_zip({{"b.xmp", xmp}}), "Caller")->front().preset.group, "Caller");
  EXPECT_EQ(read_presets("x.zip", stored_zip({{"inner.zip", "x"}, {"p.jpg", "x"}}), std::nullopt).error(),
            "no presets in this archive");
  EXPECT_EQ(read_presets("x.zip", stored_zip({{"a.xmp", packet("")}, {"b.xmp", packet("crs:Name='n'")}}), std::nullopt)
                .error(),
            "a.xmp: no develop settings in this XMP file; b.xmp: no develop settings in this XMP file");
}

// ---- Files written by outside tools ----

json::Value exiftool_json(const std::string& args, const fs::path& file) {
  int status = 0;
  const std::string out = testing::run_command("exiftool -j -n " + args + " '" + file.native() + "'", &status);
  auto parsed = json::parse(out);
  if (status != 0 || !parsed || !parsed->is_array() || parsed->if_array()->empty()) return json::Value::object();
  return (*parsed->if_array())[0];
}

TEST(PresetImportTest, XmpPresetWrittenByExiftool) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "p.xmp";
  const std::string args =
      "'-XMP-crs:Name=Exif Look' '-XMP-crs:Group=Tests' -XMP-crs:Exposure2012=+1.25 -XMP-crs:Contrast2012=-10 "
      "-XMP-crs:Highlights2012=-40 -XMP-crs:Shadows2012=30 -XMP-crs:Whites2012=5 -XMP-crs:Blacks2012=-5 "
      "-XMP-crs:Texture=12 -XMP-crs:Clarity2012=20 -XMP-crs:Dehaze=15 -XMP-crs:Vibrance=25 -XMP-crs:Saturation=-5 "
      "-XMP-crs:WhiteBalance=Custom -XMP-crs:ColorTemperature=5500 -XMP-crs:Tint=+5 "
      "-XMP-crs:HueAdjustmentRed=10 -XMP-crs:SaturationAdjustmentBlue=-20 "
      "-XMP-crs:LuminanceAdjustmentAqua=15 -XMP-crs:ParametricShadows=-10 -XMP-crs:ParametricHighlightSplit=80 "
      "-XMP-crs:SplitToningShadowHue=200 -XMP-crs:SplitToningBalance=-20 -XMP-crs:ColorGradeMidtoneLum=5 "
      "-XMP-crs:Sharpness=40 -XMP-crs:SharpenRadius=1.2 -XMP-crs:LuminanceSmoothing=10 -XMP-crs:ColorNoiseReduction=25 "
      "-XMP-crs:PostCropVignetteAmount=-20 -XMP-crs:PostCropVignetteStyle#=2 -XMP-crs:GrainAmount=30 "
      "-XMP-crs:LensProfileEnable=1 -XMP-crs:AutoLateralCA=1 -XMP-crs:LensManualDistortionAmount=3 "
      "-XMP-crs:RedHue=4 -XMP-crs:PerspectiveVertical=-6 -XMP-crs:PerspectiveUpright#=2 -XMP-crs:ConvertToGrayscale=False "
      "-XMP-crs:HasCrop=True -XMP-crs:CropLeft=0.1 -XMP-crs:CropRight=0.9 -XMP-crs:CropTop=0.05 -XMP-crs:CropBottom=0.95 "
      "-XMP-crs:CropAngle=2 -XMP-crs:Exposure=3 "
      "'-XMP-crs:ToneCurvePV2012=0, 0' '-XMP-crs:ToneCurvePV2012+=128, 140' '-XMP-crs:ToneCurvePV2012+=255, 255' "
      "'-XMP-crs:ToneCurvePV2012Red=0, 0' '-XMP-crs:ToneCurvePV2012Red+=255, 250' "
      "'-XMP-crs:ToneCurvePV2012Green=0, 0' '-XMP-crs:ToneCurvePV2012Green+=255, 255' "
      "'-XMP-crs:ToneCurvePV2012Blue=0, 10' '-XMP-crs:ToneCurvePV2012Blue+=255, 255' "
      "'-XMP-crs:Look={Name=Adobe Vivid,Amount=0.5}' "
      "'-XMP-crs:MaskGroupBasedCorrections=[{CorrectionAmount=1,CorrectionActive=true,LocalExposure2012=0.5,"
      "CorrectionName=Sky,CorrectionMasks=[{What=Mask/CircularGradient,MaskValue=1,Top=0.2,Left=0.2,Bottom=0.8,"
      "Right=0.8,Feather=60,Version=2,Flipped=false}]}]' "
      "'-XMP-crs:RetouchAreas=[{SpotType=clone,SourceState=sourceSetExplicitly,SourceX=0.5,OffsetY=0.5,Feather=0.25,"
      "Opacity=1,Masks=[{What=Mask/Ellipse,X=0.25,Y=0.75,SizeX=0.05}]}]'";
  int status = 0;
  const std::string said = testing::run_command("exiftool -q -o '" + file.native() + "' " + args, &status);
  ASSERT_EQ(status, 0) << said;
  const Bytes bytes = testing::read_file(file);
  auto got = read_presets(file.native(), bytes, std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  const develop::presets::Preset& p = (*got)[0].preset;
  EXPECT_EQ(p.name, "Exif Look");
  EXPECT_EQ(p.group, "Tests");
  const json::Value& s = p.settings;
  const std::pair<const char*, double> numbers[] = {
      {"light.exposure", 1.25}, {"light.contrast", -10}, {"light.highlights", -40}, {"light.shadows", 30},
      {"light.whites", 5}, {"light.blacks", -5}, {"effects.texture", 12}, {"effects.clarity", 20},
      {"effects.dehaze", 15}, {"color.vibrance", 25}, {"color.saturation", -5}, {"wb.temp", 5500},
      {"wb.tint", 5}, {"mixer.red.hue", 10}, {"mixer.blue.sat", -20}, {"mixer.aqua.lum", 15},
      {"curve.shadows", -10}, {"curve.split_highlights", 80}, {"grading.shadows.hue", 200},
      {"grading.balance", -20}, {"grading.midtones.lum", 5}, {"detail.sharpen_amount", 40},
      {"detail.sharpen_radius", 1.2}, {"detail.nr_luminance", 10}, {"detail.nr_color", 25},
      {"vignette.amount", -20}, {"grain.amount", 30}, {"optics.distortion", 3}, {"calibration.red_hue", 4},
      {"geometry.vertical", -6}, {"crop.geometry.rect.x0", 0.1}, {"crop.geometry.rect.y1", 0.95},
      {"crop.geometry.angle", 2}, {"profile.look.amount", 50}};
  for (const auto& [path, want] : numbers) {
    const json::Value* v = at(s, path);
    ASSERT_NE(v, nullptr) << path;
    EXPECT_NEAR(*v->as_f64(), want, 1e-9) << path;
  }
  const std::pair<const char*, json::Value> others[] = {
      {"wb.mode", "custom"}, {"wb.scale", "kelvin"}, {"vignette.style", "colorPriority"},
      {"optics.lens_profile", true}, {"optics.remove_ca", true}, {"geometry.upright", "level"},
      {"treatment", "color"}, {"profile.look.name", "Adobe Vivid"}};
  for (const auto& [path, want] : others) {
    const json::Value* v = at(s, path);
    ASSERT_NE(v, nullptr) << path;
    EXPECT_EQ(*v, want) << path;
  }
  ASSERT_NE(at(s, "curve.master"), nullptr);
  EXPECT_EQ(at(s, "curve.master")->if_array()->size(), 3u);
  EXPECT_EQ(at(s, "curve.green")->if_array()->size(), 0u);
  EXPECT_EQ(at(s, "curve.red")->if_array()->size(), 2u);
  // The masks and spots of the packet.
  const json::Value& mask = (*at(s, "masks")->if_array())[0];
  EXPECT_EQ(*mask.find("name"), json::Value("Sky"));
  EXPECT_EQ(*at(mask, "adjust.exposure"), json::Value(2.0));
  const json::Value& radial = (*mask.find("components")->if_array())[0];
  EXPECT_EQ(*at(radial, "shape.kind"), json::Value("radial"));
  EXPECT_EQ(*at(radial, "shape.feather"), json::Value(60.0));
  EXPECT_EQ(*at(radial, "shape.invert"), json::Value(true));
  const json::Value& spot = (*at(s, "spots")->if_array())[0];
  EXPECT_EQ(*spot.find("mode"), json::Value("clone"));
  EXPECT_NEAR(*at(spot, "source_offset.x")->as_f64(), 0.25, 1e-12);
  EXPECT_NEAR(*at(spot, "source_offset.y")->as_f64(), -0.25, 1e-12);
  EXPECT_EQ(*spot.find("feather"), json::Value(25.0));
  // Legacy Exposure is consulted, not applied (the packet has 2012 fields);
  // the look travels as a profile reference, not as a mapped field.
  EXPECT_EQ((*got)[0].warnings, std::vector<std::string>{"Look"});

  // The same packet for the four kinds of photo: only white balance differs.
  auto parsed = meta::xmp::parse_xmp(std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(parsed.has_value());
  // exiftool has no tags for the as-shot values a raw sidecar carries.
  parsed->props["crs:AsShotTemperature"] = {"5000"};
  parsed->props["crs:AsShotTint"] = {"2"};
  struct Wb {
    crs::Target target;
    json::Value mode;
    double temp;
    std::optional<double> tint;
    bool kelvin;
  };
  const double relative = 1'000'000.0 / (1'000'000.0 / 6500.0 - (1'000'000.0 / 5000 - 1'000'000.0 / 5500));
  const Wb wbs[] = {{crs::Target::NoPhoto, "custom", 5500, 5, true},
                    {crs::Target::Rendered, "custom", relative, 3, false},
                    {crs::Target::RawKelvin, "custom", 5500, 5, true},
                    {crs::Target::RawRelative, "custom", relative, 3, false}};
  for (const Wb& w : wbs) {
    const auto report = crs::to_partial_report(parsed->props, &parsed->values, static_cast<int>(w.target), 1.5);
    const json::Value& settings = report.settings;
    SCOPED_TRACE(static_cast<int>(w.target));
    EXPECT_EQ(*at(settings, "wb.mode"), w.mode);
    EXPECT_NEAR(*at(settings, "wb.temp")->as_f64(), w.temp, 1e-6);
    EXPECT_NEAR(*at(settings, "wb.tint")->as_f64(), *w.tint, 1e-9);
    EXPECT_EQ(at(settings, "wb.scale") != nullptr, w.kelvin);
  }
}

TEST(PresetImportTest, LightroomJpegAgreesWithExiftool) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("exiftool");
  const fs::path file = data / "images" / "jpeg" / "mei_Canon_EOS-1D_Mark_III_via_Lightroom.jpg";
  auto got = read_presets(file.native(), testing::read_file(file), std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  const json::Value& s = (*got)[0].preset.settings;
  EXPECT_EQ((*got)[0].preset.name, "mei_Canon_EOS-1D_Mark_III_via_Lightroom");
  const json::Value tool = exiftool_json("-XMP-crs:all", file);
  auto tool_num = [&](const char* tag) { return tool.find(tag) != nullptr ? tool.find(tag)->as_f64() : std::nullopt; };
  struct Row {
    const char* tag;
    const char* path;
    double (*convert)(double);
  };
  const Row rows[] = {
      {"Vibrance", "color.vibrance", [](double x) { return x; }},
      {"Saturation", "color.saturation", [](double x) { return x; }},
      {"Clarity", "effects.clarity", [](double x) { return x; }},
      {"Exposure", "light.exposure", [](double x) { return x; }},
      {"Contrast", "light.contrast", [](double x) { return x - 25; }},
      {"Shadows", "light.blacks", [](double x) { return (x - 5) * -4; }},
      {"Brightness", "light.whites", [](double x) { return (x - 50) * 0.6; }},
      {"FillLight", "light.shadows", [](double x) { return x; }},
      {"HighlightRecovery", "light.highlights", [](double x) { return -x; }},
      {"Sharpness", "detail.sharpen_amount", [](double x) { return x; }},
      {"SharpenRadius", "detail.sharpen_radius", [](double x) { return x; }},
      {"SharpenDetail", "detail.sharpen_detail", [](double x) { return x; }},
      {"ParametricShadowSplit", "curve.split_shadows", [](double x) { return x; }},
      {"ParametricMidtoneSplit", "curve.split_mid", [](double x) { return x; }},
      {"ParametricHighlightSplit", "curve.split_highlights", [](double x) { return x; }},
      {"HueAdjustmentRed", "mixer.red.hue", [](double x) { return x; }},
      {"SplitToningBalance", "grading.balance", [](double x) { return x; }},
      {"RedHue", "calibration.red_hue", [](double x) { return x; }},
      {"VignetteAmount", "optics.vignetting", [](double x) { return x; }},
  };
  int compared = 0;
  for (const Row& row : rows) {
    const auto want = tool_num(row.tag);
    if (!want) continue;
    const json::Value* v = at(s, row.path);
    ASSERT_NE(v, nullptr) << row.path;
    EXPECT_NEAR(*v->as_f64(), std::clamp(row.convert(*want), -100.0, 100.0), 1e-9) << row.tag;
    ++compared;
  }
  EXPECT_GE(compared, 15);
  // A photo's own crop and white balance stay with the photo.
  EXPECT_EQ(at(s, "crop"), nullptr);
  EXPECT_EQ(at(s, "wb"), nullptr);
}

}  // namespace
}  // namespace osprane::engine::preset_import
