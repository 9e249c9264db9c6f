#include "develop/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "develop/controls_json.h"
#include "develop/settings.h"
#include "json/record.h"
#include "json/value.h"

namespace osprane::develop::controls {

namespace {

constexpr std::array<std::string_view, 9> kTrackKindNames = {
    "plain", "centered", "temp", "tint", "gradient", "hue", "sat", "lum", "rainbow",
};

// The white-balance temperature slider puts this many kelvin in the middle:
// the cool half is linear, the warm half logarithmic, so that the often used
// range near daylight gets most of the slider.
constexpr double kTempMidKelvin = 7000.0;

bool temperature_shape(const ControlSpec& spec) {
  return spec.id == "wb.temp" && spec.min < kTempMidKelvin && kTempMidKelvin < spec.max;
}

double clamp_or_default(const ControlSpec& spec, double value) {
  if (!std::isfinite(value)) return spec.default_value;
  return std::clamp(value, spec.min, spec.max);
}

}  // namespace

using settings::DevelopSettings;

// A row's accessor: the settings field the control names, or that field of
// the index-th sample of a list (null when the list is shorter).
#define AT(path) [](DevelopSettings& s, std::uint64_t) -> double* { return &s.path; }
#define AT_SAMPLE(list, member) \
  [](DevelopSettings& s, std::uint64_t index) -> double* { return index < s.list.size() ? &s.list[index].member : nullptr; }

// clang-format off
constexpr ControlSpec kControlRows[] = {
    {"profile.amount", "Amount", Section::Profile, 0.0, 200.0, 100.0, 1.0, 0, Track::plain(), AT(profile.amount)},
    {"wb.temp", "Temp", Section::Color, 2000.0, 50000.0, 6500.0, 50.0, 0, Track::temp(), AT(wb.temp)},
    {"wb.tint", "Tint", Section::Color, -150.0, 150.0, 0.0, 1.0, 0, Track::tint(), AT(wb.tint)},
    {"light.exposure", "Exposure", Section::Light, -5.0, 5.0, 0.0, 0.01, 2, Track::centered(), AT(light.exposure)},
    {"light.contrast", "Contrast", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(light.contrast)},
    {"light.highlights", "Highlights", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(light.highlights)},
    {"light.shadows", "Shadows", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(light.shadows)},
    {"light.whites", "Whites", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(light.whites)},
    {"light.blacks", "Blacks", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(light.blacks)},
    {"hdr.maxEv", "HDR Headroom", Section::Light, 0.0, 5.0, 3.0, 0.1, 1, Track::plain(), AT(hdr.max_ev)},
    {"hdr.sdrBrightness", "SDR Brightness", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(hdr.sdr_brightness)},
    {"hdr.sdrContrast", "SDR Contrast", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(hdr.sdr_contrast)},
    {"hdr.sdrHighlights", "SDR Highlights", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(hdr.sdr_highlights)},
    {"hdr.sdrShadows", "SDR Shadows", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(hdr.sdr_shadows)},
    {"hdr.sdrWhites", "SDR Whites", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(hdr.sdr_whites)},
    {"hdr.sdrClarity", "SDR Clarity", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(hdr.sdr_clarity)},
    {"curve.highlights", "Highlights", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(curve.highlights)},
    {"curve.lights", "Lights", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(curve.lights)},
    {"curve.darks", "Darks", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(curve.darks)},
    {"curve.shadows", "Shadows", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(curve.shadows)},
    {"curve.splitShadows", "Shadows split", Section::Curve, 10.0, 70.0, 25.0, 1.0, 0, Track::plain(), AT(curve.split_shadows)},
    {"curve.splitMid", "Midtones split", Section::Curve, 20.0, 80.0, 50.0, 1.0, 0, Track::plain(), AT(curve.split_mid)},
    {"curve.splitHighlights", "Highlights split", Section::Curve, 30.0, 90.0, 75.0, 1.0, 0, Track::plain(), AT(curve.split_highlights)},
    {"curve.refineSaturation", "Refine Saturation", Section::Curve, 0.0, 100.0, 100.0, 1.0, 0, Track::gradient("#7a7a7a", "#d85a3a"), AT(curve.refine_saturation)},
    {"color.vibrance", "Vibrance", Section::Color, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#d8406a"), AT(color.vibrance)},
    {"color.saturation", "Saturation", Section::Color, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#e04a3a"), AT(color.saturation)},
    {"mixer.red.hue", "Red Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(0), AT(mixer.red.hue)},
    {"mixer.red.sat", "Red Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(0), AT(mixer.red.sat)},
    {"mixer.red.lum", "Red Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(0), AT(mixer.red.lum)},
    {"mixer.orange.hue", "Orange Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(1), AT(mixer.orange.hue)},
    {"mixer.orange.sat", "Orange Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(1), AT(mixer.orange.sat)},
    {"mixer.orange.lum", "Orange Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(1), AT(mixer.orange.lum)},
    {"mixer.yellow.hue", "Yellow Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(2), AT(mixer.yellow.hue)},
    {"mixer.yellow.sat", "Yellow Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(2), AT(mixer.yellow.sat)},
    {"mixer.yellow.lum", "Yellow Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(2), AT(mixer.yellow.lum)},
    {"mixer.green.hue", "Green Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(3), AT(mixer.green.hue)},
    {"mixer.green.sat", "Green Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(3), AT(mixer.green.sat)},
    {"mixer.green.lum", "Green Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(3), AT(mixer.green.lum)},
    {"mixer.aqua.hue", "Aqua Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(4), AT(mixer.aqua.hue)},
    {"mixer.aqua.sat", "Aqua Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(4), AT(mixer.aqua.sat)},
    {"mixer.aqua.lum", "Aqua Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(4), AT(mixer.aqua.lum)},
    {"mixer.blue.hue", "Blue Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(5), AT(mixer.blue.hue)},
    {"mixer.blue.sat", "Blue Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(5), AT(mixer.blue.sat)},
    {"mixer.blue.lum", "Blue Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(5), AT(mixer.blue.lum)},
    {"mixer.purple.hue", "Purple Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(6), AT(mixer.purple.hue)},
    {"mixer.purple.sat", "Purple Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(6), AT(mixer.purple.sat)},
    {"mixer.purple.lum", "Purple Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(6), AT(mixer.purple.lum)},
    {"mixer.magenta.hue", "Magenta Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(7), AT(mixer.magenta.hue)},
    {"mixer.magenta.sat", "Magenta Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(7), AT(mixer.magenta.sat)},
    {"mixer.magenta.lum", "Magenta Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(7), AT(mixer.magenta.lum)},
    {"bw.red", "Red", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(0), AT(bw_mix.red)},
    {"bw.orange", "Orange", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(1), AT(bw_mix.orange)},
    {"bw.yellow", "Yellow", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(2), AT(bw_mix.yellow)},
    {"bw.green", "Green", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(3), AT(bw_mix.green)},
    {"bw.aqua", "Aqua", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(4), AT(bw_mix.aqua)},
    {"bw.blue", "Blue", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(5), AT(bw_mix.blue)},
    {"bw.purple", "Purple", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(6), AT(bw_mix.purple)},
    {"bw.magenta", "Magenta", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(7), AT(bw_mix.magenta)},
    {"grading.shadows.hue", "Shadows Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow(), AT(grading.shadows.hue)},
    {"grading.shadows.sat", "Shadows Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(grading.shadows.sat)},
    {"grading.shadows.lum", "Shadows Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(grading.shadows.lum)},
    {"grading.midtones.hue", "Midtones Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow(), AT(grading.midtones.hue)},
    {"grading.midtones.sat", "Midtones Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(grading.midtones.sat)},
    {"grading.midtones.lum", "Midtones Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(grading.midtones.lum)},
    {"grading.highlights.hue", "Highlights Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow(), AT(grading.highlights.hue)},
    {"grading.highlights.sat", "Highlights Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(grading.highlights.sat)},
    {"grading.highlights.lum", "Highlights Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(grading.highlights.lum)},
    {"grading.global.hue", "Global Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow(), AT(grading.global.hue)},
    {"grading.global.sat", "Global Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(grading.global.sat)},
    {"grading.global.lum", "Global Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(grading.global.lum)},
    {"grading.blending", "Blending", Section::Grading, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT(grading.blending)},
    {"grading.balance", "Balance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(grading.balance)},
    {"effects.texture", "Texture", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(effects.texture)},
    {"effects.clarity", "Clarity", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(effects.clarity)},
    {"effects.dehaze", "Dehaze", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(effects.dehaze)},
    {"vignette.amount", "Vignette", Section::Vignette, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#101010", "#f0f0f0"), AT(vignette.amount)},
    {"vignette.midpoint", "Midpoint", Section::Vignette, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT(vignette.midpoint)},
    {"vignette.roundness", "Roundness", Section::Vignette, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(vignette.roundness)},
    {"vignette.feather", "Feather", Section::Vignette, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT(vignette.feather)},
    {"vignette.highlights", "Highlights", Section::Vignette, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(vignette.highlights)},
    {"grain.amount", "Grain", Section::Grain, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(grain.amount)},
    {"grain.size", "Size", Section::Grain, 0.0, 100.0, 25.0, 1.0, 0, Track::plain(), AT(grain.size)},
    {"grain.roughness", "Roughness", Section::Grain, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT(grain.roughness)},
    {"enhance.denoise", "Amount", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(enhance.denoise)},
    {"detail.sharpenAmount", "Sharpening", Section::Detail, 0.0, 150.0, 0.0, 1.0, 0, Track::plain(), AT(detail.sharpen_amount)},
    {"detail.sharpenRadius", "Radius", Section::Detail, 0.5, 3.0, 1.0, 0.1, 1, Track::plain(), AT(detail.sharpen_radius)},
    {"detail.sharpenDetail", "Detail", Section::Detail, 0.0, 100.0, 25.0, 1.0, 0, Track::plain(), AT(detail.sharpen_detail)},
    {"detail.sharpenMasking", "Masking", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(detail.sharpen_masking)},
    {"detail.nrLuminance", "Noise Reduction", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(detail.nr_luminance)},
    {"detail.nrDetail", "Detail", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT(detail.nr_detail)},
    {"detail.nrContrast", "Contrast", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(detail.nr_contrast)},
    {"detail.nrColor", "Color Noise Reduction", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain(), AT(detail.nr_color)},
    {"detail.nrColorDetail", "Detail", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT(detail.nr_color_detail)},
    {"detail.nrColorSmoothness", "Smoothness", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT(detail.nr_color_smoothness)},
    {"optics.distortion", "Distortion", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(optics.distortion)},
    {"optics.vignetting", "Vignetting", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(optics.vignetting)},
    {"optics.vignettingMidpoint", "Midpoint", Section::Optics, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT(optics.vignetting_midpoint)},
    {"optics.profileDistortion", "Profile Distortion", Section::Optics, 0.0, 200.0, 100.0, 1.0, 0, Track::plain(), AT(optics.profile_distortion)},
    {"optics.profileVignetting", "Profile Vignetting", Section::Optics, 0.0, 200.0, 100.0, 1.0, 0, Track::plain(), AT(optics.profile_vignetting)},
    {"optics.defringePurple", "Purple Amount", Section::Optics, 0.0, 20.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#a040d0"), AT(optics.defringe_purple_amount)},
    {"optics.defringePurpleHueLo", "Purple Hue Low", Section::Optics, 0.0, 90.0, 30.0, 1.0, 0, Track::gradient("#6040e0", "#d040b0"), AT(optics.defringe_purple_hue_lo)},
    {"optics.defringePurpleHueHi", "Purple Hue High", Section::Optics, 10.0, 100.0, 70.0, 1.0, 0, Track::gradient("#6040e0", "#d040b0"), AT(optics.defringe_purple_hue_hi)},
    {"optics.defringeGreen", "Green Amount", Section::Optics, 0.0, 20.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#40c040"), AT(optics.defringe_green_amount)},
    {"optics.defringeGreenHueLo", "Green Hue Low", Section::Optics, 0.0, 90.0, 40.0, 1.0, 0, Track::gradient("#c0d030", "#30c0b0"), AT(optics.defringe_green_hue_lo)},
    {"optics.defringeGreenHueHi", "Green Hue High", Section::Optics, 10.0, 100.0, 60.0, 1.0, 0, Track::gradient("#c0d030", "#30c0b0"), AT(optics.defringe_green_hue_hi)},
    {"optics.caRed", "Red/Cyan Fringe", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#30c0c0", "#e04040"), AT(optics.ca_red)},
    {"optics.caBlue", "Blue/Yellow Fringe", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#d0c030", "#4060e0"), AT(optics.ca_blue)},
    {"geometry.vertical", "Vertical", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(geometry.vertical)},
    {"geometry.horizontal", "Horizontal", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(geometry.horizontal)},
    {"geometry.rotate", "Rotate", Section::Geometry, -10.0, 10.0, 0.0, 0.1, 1, Track::centered(), AT(geometry.rotate)},
    {"geometry.aspect", "Aspect", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT(geometry.aspect)},
    {"geometry.scale", "Scale", Section::Geometry, 50.0, 150.0, 100.0, 1.0, 0, Track::plain(), AT(geometry.scale)},
    {"geometry.offsetX", "Offset X", Section::Geometry, -100.0, 100.0, 0.0, 0.1, 1, Track::centered(), AT(geometry.offset_x)},
    {"geometry.offsetY", "Offset Y", Section::Geometry, -100.0, 100.0, 0.0, 0.1, 1, Track::centered(), AT(geometry.offset_y)},
    {"calibration.shadowsTint", "Shadows Tint", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::tint(), AT(calibration.shadows_tint)},
    {"calibration.redHue", "Red Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#e0306a", "#e08a30"), AT(calibration.red_hue)},
    {"calibration.redSat", "Red Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#e03a3a"), AT(calibration.red_sat)},
    {"calibration.greenHue", "Green Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#b0c030", "#30c08a"), AT(calibration.green_hue)},
    {"calibration.greenSat", "Green Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#40b050"), AT(calibration.green_sat)},
    {"calibration.blueHue", "Blue Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#30a0d0", "#8040d0"), AT(calibration.blue_hue)},
    {"calibration.blueSat", "Blue Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#3a60e0"), AT(calibration.blue_sat)},
    {"crop.angle", "Straighten", Section::Geometry, -45.0, 45.0, 0.0, 0.01, 2, Track::centered(), AT(crop.geometry.angle)},
};

constexpr ControlSpec kIndexedRows[] = {
    {"pointColor.hueShift", "Hue", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::rainbow(), AT_SAMPLE(point_colors, hue_shift)},
    {"pointColor.satShift", "Saturation", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#e04a3a"), AT_SAMPLE(point_colors, sat_shift)},
    {"pointColor.lumShift", "Luminance", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#202020", "#f0f0f0"), AT_SAMPLE(point_colors, lum_shift)},
    {"pointColor.variance", "Variance", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::centered(), AT_SAMPLE(point_colors, variance)},
    {"pointColor.range", "Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT_SAMPLE(point_colors, range)},
    {"pointColor.hueRange", "Hue Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::rainbow(), AT_SAMPLE(point_colors, hue_range)},
    {"pointColor.satRange", "Saturation Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::gradient("#7a7a7a", "#e04a3a"), AT_SAMPLE(point_colors, sat_range)},
    {"pointColor.lumRange", "Luminance Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::gradient("#202020", "#f0f0f0"), AT_SAMPLE(point_colors, lum_range)},
    {"redEye.pupilSize", "Pupil Size", Section::RedEye, 0.0, 100.0, 50.0, 1.0, 0, Track::plain(), AT_SAMPLE(red_eye, pupil_size)},
    {"redEye.darken", "Darken", Section::RedEye, 0.0, 100.0, 50.0, 1.0, 0, Track::gradient("#d0d0d0", "#101010"), AT_SAMPLE(red_eye, darken)},
};
// clang-format on

#undef AT
#undef AT_SAMPLE

const std::span<const ControlSpec> CONTROLS = kControlRows;
const std::span<const ControlSpec> INDEXED_CONTROLS = kIndexedRows;

std::string_view section_name(Section section) {
  return json::enum_name(section);
}

std::optional<Section> section_from_name(std::string_view name) {
  return json::enum_from_name<Section>(name);
}

std::string_view track_kind_name(TrackKind kind) {
  return kTrackKindNames[static_cast<std::size_t>(kind)];
}

std::string ControlSpec::format(double value) const {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), value);
  std::string out;
  if (value > 0.0 && min < 0.0) out.push_back('+');
  if (n > 0) out.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
  return out;
}

double ControlSpec::position(double value) const {
  const double v = clamp_or_default(*this, value);
  double p;
  if (temperature_shape(*this)) {
    if (v > kTempMidKelvin) {
      p = 0.5 + 0.5 * std::log1p((v - kTempMidKelvin) / 1000.0) / std::log1p((max - kTempMidKelvin) / 1000.0);
    } else {
      p = 0.5 * (v - min) / (kTempMidKelvin - min);
    }
  } else {
    p = (v - min) / std::max(max - min, 1e-9);
  }
  if (!std::isfinite(p)) return 0.0;
  return std::clamp(p, 0.0, 1.0);
}

double ControlSpec::value_at(double position) const {
  const double p = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.0;
  double v;
  if (temperature_shape(*this)) {
    const double h = std::log1p((max - kTempMidKelvin) / 1000.0);
    if (p >= 1.0) {
      v = max;
    } else if (p > 0.5) {
      v = kTempMidKelvin + 1000.0 * std::expm1((2.0 * p - 1.0) * h);
    } else {
      v = min + 2.0 * p * (kTempMidKelvin - min);
    }
  } else {
    v = min + p * (max - min);
  }
  if (!std::isfinite(v)) return default_value;
  return std::clamp(v, min, max);
}

json::Value write_section(Section section) { return json::Value(section_name(section)); }

json::Value write_track(const Track& track) {
  json::Value out = json::Value::object();
  out.insert("kind", json::Value(track_kind_name(track.kind)));
  switch (track.kind) {
    case TrackKind::Gradient:
      out.insert("from", json::Value(track.from));
      out.insert("to", json::Value(track.to));
      break;
    case TrackKind::Hue:
    case TrackKind::Sat:
    case TrackKind::Lum:
      out.insert("band", json::Value(track.band));
      break;
    default:
      break;
  }
  return out;
}

json::Value ControlSpec::write_json_value() const {
  json::Value out = json::Value::object();
  out.insert("id", json::Value(id));
  out.insert("label", json::Value(label));
  out.insert("section", write_section(section));
  out.insert("min", json::Value(min));
  out.insert("max", json::Value(max));
  out.insert("default", json::Value(default_value));
  out.insert("step", json::Value(step));
  out.insert("decimals", json::Value(decimals));
  out.insert("track", write_track(track));
  return out;
}

std::expected<Section, json::Error> read_section(const json::Value& value) {
  return json::from_value<Section>(value);
}

std::optional<IndexedId> split_indexed(std::string_view id) {
  const std::size_t first = id.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view family = id.substr(0, first);
  const std::string_view rest = id.substr(first + 1);
  const std::size_t second = rest.find('.');
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(0, second);
  const std::string_view field = rest.substr(second + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (index > (UINT64_MAX - d) / 10) return std::nullopt;
    index = index * 10 + d;
  }
  return IndexedId{family, index, field};
}

namespace {

const ControlSpec* row_of(std::string_view id) {
  for (const ControlSpec& spec : CONTROLS) {
    if (spec.id.size() == id.size() && spec.id == id) return &spec;
  }
  return nullptr;
}

// The template of an indexed id, or null.
const ControlSpec* template_of(const IndexedId& split) {
  for (const ControlSpec& spec : INDEXED_CONTROLS) {
    const std::string_view t = spec.id;
    if (t.size() == split.family.size() + 1 + split.field.size() && t.starts_with(split.family) &&
        t[split.family.size()] == '.' && t.ends_with(split.field)) {
      return &spec;
    }
  }
  return nullptr;
}

}  // namespace

const ControlSpec* find(std::string_view id) {
  if (const ControlSpec* row = row_of(id)) return row;
  const auto split = split_indexed(id);
  return split ? template_of(*split) : nullptr;
}

double* indexed_field(DevelopSettings& settings, std::string_view id) {
  const auto split = split_indexed(id);
  if (!split) return nullptr;
  const ControlSpec* spec = template_of(*split);
  return spec != nullptr ? spec->field(settings, split->index) : nullptr;
}

std::optional<double> get(const DevelopSettings& settings, std::string_view id) {
  // The accessors only take the address of a field; nothing is written.
  auto& s = const_cast<DevelopSettings&>(settings);
  if (const ControlSpec* row = row_of(id)) return *row->field(s, 0);
  if (const double* field = indexed_field(s, id)) return *field;
  return std::nullopt;
}

bool set(DevelopSettings& settings, std::string_view id, double value) {
  const ControlSpec* row = row_of(id);
  const ControlSpec* spec = row != nullptr ? row : find(id);
  if (spec == nullptr) return false;
  const double v = clamp_or_default(*spec, value);
  double* field = row != nullptr ? row->field(settings, 0) : indexed_field(settings, id);
  if (field == nullptr) return false;
  *field = v;
  return true;
}

void clamp_all(DevelopSettings& settings) {
  for (const ControlSpec& spec : CONTROLS) {
    if (double* field = spec.field(settings, 0)) *field = clamp_or_default(spec, *field);
  }
}

std::vector<std::pair<std::string, const ControlSpec*>> indexed_instances(const DevelopSettings& settings) {
  std::vector<std::pair<std::string, const ControlSpec*>> out;
  // The accessors only take the address of a field; nothing is written.
  auto& s = const_cast<DevelopSettings&>(settings);
  for (const ControlSpec& spec : INDEXED_CONTROLS) {
    const std::size_t dot = spec.id.find('.');
    const std::string_view family = spec.id.substr(0, dot);
    const std::string_view field = spec.id.substr(dot + 1);
    // One instance per existing sample: the accessor finds none past the end.
    for (std::size_t n = 0; spec.field(s, n) != nullptr; ++n) {
      std::string id;
      id.reserve(spec.id.size() + 8);
      id.append(family).append(".").append(std::to_string(n)).append(".").append(field);
      out.emplace_back(std::move(id), &spec);
    }
  }
  return out;
}

json::Value list_controls(const DevelopSettings& settings, std::optional<Section> filter) {
  json::Value out = json::Value::array();
  auto value_of = [&](std::string_view id) {
    const auto v = get(settings, id);
    return v ? json::Value(*v) : json::Value();
  };
  for (const ControlSpec& spec : CONTROLS) {
    if (filter && spec.section != *filter) continue;
    json::Value item = spec.write_json_value();
    item.insert("value", value_of(spec.id));
    out.push_back(std::move(item));
  }
  for (const auto& [id, spec] : indexed_instances(settings)) {
    if (filter && spec->section != *filter) continue;
    json::Value item = spec->write_json_value();
    item.insert("id", json::Value(id));
    item.insert("value", value_of(id));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace osprane::develop::controls

OSPRANE_JSON_DEFINE(osprane::develop::controls::Section);
