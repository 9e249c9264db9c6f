#include "engine/interchange/preset_luminar.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/testing/zip_files.h"
#include "json/value.h"

namespace osprane::engine::preset_luminar {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string layer(std::string_view body) { return "<dict>" + std::string(body) + "</dict>"; }
std::string effect(std::string_view id, std::string_view parameters) {
  return "<dict><key>Identifier</key><string>" + std::string(id) + "</string><key>Parameters</key><dict>" +
         std::string(parameters) + "</dict></dict>";
}
std::string real(std::string_view key, double v) {
  return "<key>" + std::string(key) + "</key><real>" + std::to_string(v) + "</real>";
}
std::string effects(std::string_view list) { return "<key>Effects</key><array>" + std::string(list) + "</array>"; }
std::string look(std::string_view layers, std::string_view more = "") {
  return "<plist><dict>" + std::string(more) + "<key>AdjustmentLayers</key><array>" + std::string(layers) +
         "</array></dict></plist>";
}

Acc accumulate(const std::string& layers) {
  auto parsed = parse_plist(bytes_of("<array>" + layers + "</array>"));
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  Acc acc;
  acc.layers(*parsed, 1.0);
  return acc;
}

TEST(PresetLuminarTest, LayerWeightsModesAndNotes) {
  const std::string half_contrast = layer(real("Amount", 0.5) + effects(effect("MIPLDevelopCommonEffectID", real("Contrast", 40))));
  EXPECT_EQ(accumulate(half_contrast).values.at("Contrast2012").value, 20);
  EXPECT_EQ(accumulate(half_contrast + half_contrast).values.at("Contrast2012").value, 40);
  EXPECT_EQ(accumulate(layer(effects(effect("MIPLExposureEffect", real("Exposure", 50))))).values.at("Exposure2012").value, 2.0);
  const Acc temp = accumulate(layer(real("Amount", 0.5) + effects(effect("MIPLWhiteBalanceEffect",
                                                                         real("Temperature", 5500) + real("Tint", 20)))));
  EXPECT_EQ(temp.values.at("Temperature").value, 5500);
  EXPECT_EQ(temp.values.at("IncrementalTint").value, 10);
  const Acc zero = accumulate(layer(effects(effect("MIPLDevelopCommonEffectID", real("Contrast", 0)))));
  EXPECT_TRUE(zero.values.empty());
  EXPECT_TRUE(zero.notes.empty());
  const Acc screen = accumulate(layer("<key>BlendModeIdentifier</key><string>Screen</string>" +
                                      effects(effect("MIPLDevelopCommonEffectID", real("Contrast", 10)))));
  EXPECT_TRUE(screen.values.empty());
  EXPECT_EQ(screen.notes, (std::vector<std::string>{"DevelopCommon.Contrast", "layer: blend mode Screen"}));
  const Acc masked = accumulate(layer("<key>BlendModeIdentifier</key><string>Screen</string>"
                                      "<key>Identifier</key><string>L1</string><key>MaskData</key><dict><key>a</key><true/></dict>" +
                                      effects(effect("MIPLSkyEffect", real("Glow", 3)))));
  EXPECT_EQ(masked.notes, (std::vector<std::string>{"Sky.Glow", "L1: mask"}));
  const Acc disabled = accumulate(layer("<key>Enabled</key><false/>" + effects(effect("MIPLSkyEffect", real("Glow", 3))) +
                                        "<key>Sublayers</key><dict><key>AdjustmentLayers</key><array>" +
                                        layer(effects(effect("MIPLDehazeEffect", real("Amount", 10)))) + "</array></dict>"));
  EXPECT_TRUE(disabled.values.empty());
  EXPECT_TRUE(disabled.notes.empty());
  const Acc nested = accumulate(layer(real("Amount", 0.5) + "<key>Sublayers</key><dict><key>AdjustmentLayers</key><array>" +
                                      layer(real("Amount", 0.5) + effects(effect("MIPLDehazeEffect", real("Amount", 40)))) +
                                      "</array></dict>"));
  EXPECT_EQ(nested.values.at("Dehaze").value, 10);
}

TEST(PresetLuminarTest, Curves) {
  auto curve_layer = [](std::string_view numbers, double amount) {
    return layer(real("Amount", amount) +
                 effects(effect("MIPLCurveEffect", "<key>RGB</key><dict><key>OptionalData</key><array>" +
                                                       std::string(numbers) + "</array></dict>")));
  };
  const Acc identity = accumulate(curve_layer("<real>2</real><real>0</real><real>0</real><real>1</real><real>1</real>", 1));
  EXPECT_EQ(identity.curves.at("ToneCurvePV2012"), (std::vector<std::pair<double, double>>{{0, 0}, {1, 1}}));
  const Acc even = accumulate(curve_layer("<real>0</real><real>0</real><real>1</real><real>1</real>", 1));
  EXPECT_TRUE(even.curves.empty());
  EXPECT_EQ(even.notes, std::vector<std::string>{"Curve.RGB"});
  const Acc faded = accumulate(curve_layer("<real>2</real><real>0</real><real>0</real><real>1</real><real>0.5</real>", 0.5));
  EXPECT_EQ(faded.curves.at("ToneCurvePV2012"), (std::vector<std::pair<double, double>>{{0, 0}, {1, 0.75}}));
}

TEST(PresetLuminarTest, LookFiles) {
  const std::string exposure = layer(effects(effect("MIPLExposureEffect", real("Exposure", 25) + real("Glow", 1))));
  auto warm = read_lmp("Looks/Warm.lmp", bytes_of(look(exposure)), "G");
  ASSERT_TRUE(warm.has_value()) << warm.error();
  EXPECT_EQ(warm->preset.name, "Warm");
  EXPECT_EQ(warm->preset.group, "G");
  EXPECT_EQ(warm->preset.id, "user.lmp.g-warm");
  EXPECT_EQ(*warm->preset.settings.find("light")->find("exposure"), json::Value(1.0));
  EXPECT_EQ(warm->warnings, std::vector<std::string>{"Exposure.Glow"});
  auto package = read_lmp("Looks/Warm.LMP/Contents/look.plist", bytes_of(look(exposure, "<key>uuid</key><string>U-1</string>")), std::nullopt);
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_EQ(package->preset.name, "Warm");
  EXPECT_EQ(package->preset.id, "user.lmp.u-1");
  EXPECT_EQ(read_lmp("a.lmp", bytes_of("<plist><array/></plist>"), std::nullopt).error(),
            "not a Luminar look (no adjustment layers)");
  const std::string only_mask = layer("<key>Mask</key><dict><key>a</key><true/></dict>" +
                                      effects(effect("MIPLExposureEffect", real("Exposure", 25))));
  EXPECT_EQ(read_lmp("a.lmp", bytes_of(look(only_mask)), std::nullopt).error(),
            "none of this look's settings have a counterpart here (Exposure.Exposure, layer: mask)");
  EXPECT_EQ(read_lmp("a.lmp", bytes_of(look("")), std::nullopt).error(), "this look has no adjustments");
}

TEST(PresetLuminarTest, Collections) {
  using testing::zip_files::archive;
  using testing::zip_files::stored;
  const std::string exposure = look(layer(effects(effect("MIPLExposureEffect", real("Exposure", 25)))));
  auto named = read_mplumpack("Moody.mplumpack",
                              archive({stored("Info/PresetsInfo.plist", "<plist><dict><key>GroupName</key><string> Cine </string></dict></plist>"),
                                       stored("a.lmp", exposure), stored("b.LMP", exposure), stored("c.txt", "x")}));
  ASSERT_TRUE(named.has_value()) << named.error();
  ASSERT_EQ(named->size(), 2u);
  EXPECT_EQ((*named)[1].preset.group, "Cine");
  auto by_file = read_mplumpack("Moody Pack.mplumpack", archive({stored("a.lmp", exposure)}));
  EXPECT_EQ(by_file->front().preset.group, "Moody Pack");
  EXPECT_EQ(read_mplumpack("Looks.mplumpack", archive({stored("a.lmp", exposure)}))->front().preset.group, "Luminar Looks");
  EXPECT_EQ(read_mplumpack("x.mplumpack", archive({stored("a.lmp", "<array/>"), stored("b.lmp", "<array/>")})).error(),
            "a.lmp: not a Luminar look (no adjustment layers); b.lmp: not a Luminar look (no adjustment layers)");
  EXPECT_EQ(read_mplumpack("x.mplumpack", archive({stored("a.txt", "x")})).error(), "no looks in this collection");
}

}  // namespace
}  // namespace osprane::engine::preset_luminar
