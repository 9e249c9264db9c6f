#include "develop/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "develop/controls_json.h"
#include "develop/settings.h"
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

// clang-format off
const std::array<ControlSpec, kControlCount> CONTROLS = {{
    {"profile.amount", "Amount", Section::Profile, 0.0, 200.0, 100.0, 1.0, 0, Track::plain()},
    {"wb.temp", "Temp", Section::Color, 2000.0, 50000.0, 6500.0, 50.0, 0, Track::temp()},
    {"wb.tint", "Tint", Section::Color, -150.0, 150.0, 0.0, 1.0, 0, Track::tint()},
    {"light.exposure", "Exposure", Section::Light, -5.0, 5.0, 0.0, 0.01, 2, Track::centered()},
    {"light.contrast", "Contrast", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"light.highlights", "Highlights", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"light.shadows", "Shadows", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"light.whites", "Whites", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"light.blacks", "Blacks", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"hdr.maxEv", "HDR Headroom", Section::Light, 0.0, 5.0, 3.0, 0.1, 1, Track::plain()},
    {"hdr.sdrBrightness", "SDR Brightness", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"hdr.sdrContrast", "SDR Contrast", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"hdr.sdrHighlights", "SDR Highlights", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"hdr.sdrShadows", "SDR Shadows", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"hdr.sdrWhites", "SDR Whites", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"hdr.sdrClarity", "SDR Clarity", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"curve.highlights", "Highlights", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"curve.lights", "Lights", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"curve.darks", "Darks", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"curve.shadows", "Shadows", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"curve.splitShadows", "Shadows split", Section::Curve, 10.0, 70.0, 25.0, 1.0, 0, Track::plain()},
    {"curve.splitMid", "Midtones split", Section::Curve, 20.0, 80.0, 50.0, 1.0, 0, Track::plain()},
    {"curve.splitHighlights", "Highlights split", Section::Curve, 30.0, 90.0, 75.0, 1.0, 0, Track::plain()},
    {"curve.refineSaturation", "Refine Saturation", Section::Curve, 0.0, 100.0, 100.0, 1.0, 0, Track::gradient("#7a7a7a", "#d85a3a")},
    {"color.vibrance", "Vibrance", Section::Color, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#d8406a")},
    {"color.saturation", "Saturation", Section::Color, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#e04a3a")},
    {"mixer.red.hue", "Red Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(0)},
    {"mixer.red.sat", "Red Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(0)},
    {"mixer.red.lum", "Red Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(0)},
    {"mixer.orange.hue", "Orange Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(1)},
    {"mixer.orange.sat", "Orange Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(1)},
    {"mixer.orange.lum", "Orange Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(1)},
    {"mixer.yellow.hue", "Yellow Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(2)},
    {"mixer.yellow.sat", "Yellow Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(2)},
    {"mixer.yellow.lum", "Yellow Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(2)},
    {"mixer.green.hue", "Green Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(3)},
    {"mixer.green.sat", "Green Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(3)},
    {"mixer.green.lum", "Green Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(3)},
    {"mixer.aqua.hue", "Aqua Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(4)},
    {"mixer.aqua.sat", "Aqua Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(4)},
    {"mixer.aqua.lum", "Aqua Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(4)},
    {"mixer.blue.hue", "Blue Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(5)},
    {"mixer.blue.sat", "Blue Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(5)},
    {"mixer.blue.lum", "Blue Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(5)},
    {"mixer.purple.hue", "Purple Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(6)},
    {"mixer.purple.sat", "Purple Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(6)},
    {"mixer.purple.lum", "Purple Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(6)},
    {"mixer.magenta.hue", "Magenta Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(7)},
    {"mixer.magenta.sat", "Magenta Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(7)},
    {"mixer.magenta.lum", "Magenta Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(7)},
    {"bw.red", "Red", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(0)},
    {"bw.orange", "Orange", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(1)},
    {"bw.yellow", "Yellow", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(2)},
    {"bw.green", "Green", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(3)},
    {"bw.aqua", "Aqua", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(4)},
    {"bw.blue", "Blue", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(5)},
    {"bw.purple", "Purple", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(6)},
    {"bw.magenta", "Magenta", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(7)},
    {"grading.shadows.hue", "Shadows Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow()},
    {"grading.shadows.sat", "Shadows Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"grading.shadows.lum", "Shadows Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"grading.midtones.hue", "Midtones Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow()},
    {"grading.midtones.sat", "Midtones Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"grading.midtones.lum", "Midtones Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"grading.highlights.hue", "Highlights Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow()},
    {"grading.highlights.sat", "Highlights Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"grading.highlights.lum", "Highlights Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"grading.global.hue", "Global Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow()},
    {"grading.global.sat", "Global Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"grading.global.lum", "Global Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"grading.blending", "Blending", Section::Grading, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"grading.balance", "Balance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"effects.texture", "Texture", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"effects.clarity", "Clarity", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"effects.dehaze", "Dehaze", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"vignette.amount", "Vignette", Section::Vignette, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#101010", "#f0f0f0")},
    {"vignette.midpoint", "Midpoint", Section::Vignette, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"vignette.roundness", "Roundness", Section::Vignette, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"vignette.feather", "Feather", Section::Vignette, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"vignette.highlights", "Highlights", Section::Vignette, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"grain.amount", "Grain", Section::Grain, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"grain.size", "Size", Section::Grain, 0.0, 100.0, 25.0, 1.0, 0, Track::plain()},
    {"grain.roughness", "Roughness", Section::Grain, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"enhance.denoise", "Amount", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"detail.sharpenAmount", "Sharpening", Section::Detail, 0.0, 150.0, 0.0, 1.0, 0, Track::plain()},
    {"detail.sharpenRadius", "Radius", Section::Detail, 0.5, 3.0, 1.0, 0.1, 1, Track::plain()},
    {"detail.sharpenDetail", "Detail", Section::Detail, 0.0, 100.0, 25.0, 1.0, 0, Track::plain()},
    {"detail.sharpenMasking", "Masking", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"detail.nrLuminance", "Noise Reduction", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"detail.nrDetail", "Detail", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"detail.nrContrast", "Contrast", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"detail.nrColor", "Color Noise Reduction", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
    {"detail.nrColorDetail", "Detail", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"detail.nrColorSmoothness", "Smoothness", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"optics.distortion", "Distortion", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"optics.vignetting", "Vignetting", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"optics.vignettingMidpoint", "Midpoint", Section::Optics, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"optics.profileDistortion", "Profile Distortion", Section::Optics, 0.0, 200.0, 100.0, 1.0, 0, Track::plain()},
    {"optics.profileVignetting", "Profile Vignetting", Section::Optics, 0.0, 200.0, 100.0, 1.0, 0, Track::plain()},
    {"optics.defringePurple", "Purple Amount", Section::Optics, 0.0, 20.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#a040d0")},
    {"optics.defringePurpleHueLo", "Purple Hue Low", Section::Optics, 0.0, 90.0, 30.0, 1.0, 0, Track::gradient("#6040e0", "#d040b0")},
    {"optics.defringePurpleHueHi", "Purple Hue High", Section::Optics, 10.0, 100.0, 70.0, 1.0, 0, Track::gradient("#6040e0", "#d040b0")},
    {"optics.defringeGreen", "Green Amount", Section::Optics, 0.0, 20.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#40c040")},
    {"optics.defringeGreenHueLo", "Green Hue Low", Section::Optics, 0.0, 90.0, 40.0, 1.0, 0, Track::gradient("#c0d030", "#30c0b0")},
    {"optics.defringeGreenHueHi", "Green Hue High", Section::Optics, 10.0, 100.0, 60.0, 1.0, 0, Track::gradient("#c0d030", "#30c0b0")},
    {"optics.caRed", "Red/Cyan Fringe", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#30c0c0", "#e04040")},
    {"optics.caBlue", "Blue/Yellow Fringe", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#d0c030", "#4060e0")},
    {"geometry.vertical", "Vertical", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"geometry.horizontal", "Horizontal", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"geometry.rotate", "Rotate", Section::Geometry, -10.0, 10.0, 0.0, 0.1, 1, Track::centered()},
    {"geometry.aspect", "Aspect", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"geometry.scale", "Scale", Section::Geometry, 50.0, 150.0, 100.0, 1.0, 0, Track::plain()},
    {"geometry.offsetX", "Offset X", Section::Geometry, -100.0, 100.0, 0.0, 0.1, 1, Track::centered()},
    {"geometry.offsetY", "Offset Y", Section::Geometry, -100.0, 100.0, 0.0, 0.1, 1, Track::centered()},
    {"calibration.shadowsTint", "Shadows Tint", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::tint()},
    {"calibration.redHue", "Red Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#e0306a", "#e08a30")},
    {"calibration.redSat", "Red Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#e03a3a")},
    {"calibration.greenHue", "Green Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#b0c030", "#30c08a")},
    {"calibration.greenSat", "Green Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#40b050")},
    {"calibration.blueHue", "Blue Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#30a0d0", "#8040d0")},
    {"calibration.blueSat", "Blue Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#3a60e0")},
    {"crop.angle", "Straighten", Section::Geometry, -45.0, 45.0, 0.0, 0.01, 2, Track::centered()},
}};

const std::array<ControlSpec, kIndexedControlCount> INDEXED_CONTROLS = {{
    {"pointColor.hueShift", "Hue", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::rainbow()},
    {"pointColor.satShift", "Saturation", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#7a7a7a", "#e04a3a")},
    {"pointColor.lumShift", "Luminance", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::gradient("#202020", "#f0f0f0")},
    {"pointColor.variance", "Variance", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
    {"pointColor.range", "Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"pointColor.hueRange", "Hue Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::rainbow()},
    {"pointColor.satRange", "Saturation Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::gradient("#7a7a7a", "#e04a3a")},
    {"pointColor.lumRange", "Luminance Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::gradient("#202020", "#f0f0f0")},
    {"redEye.pupilSize", "Pupil Size", Section::RedEye, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
    {"redEye.darken", "Darken", Section::RedEye, 0.0, 100.0, 50.0, 1.0, 0, Track::gradient("#d0d0d0", "#101010")},
}};
// clang-format on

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

const ControlSpec* find(std::string_view id) {
  for (const ControlSpec& spec : CONTROLS) {
    if (spec.id.size() == id.size() && spec.id == id) return &spec;
  }
  const auto split = split_indexed(id);
  if (!split) return nullptr;
  for (const ControlSpec& spec : INDEXED_CONTROLS) {
    const std::string_view t = spec.id;
    if (t.size() == split->family.size() + 1 + split->field.size() && t.starts_with(split->family) &&
        t[split->family.size()] == '.' && t.ends_with(split->field)) {
      return &spec;
    }
  }
  return nullptr;
}

namespace {

using settings::DevelopSettings;
using settings::PointColor;
using settings::RedEye;
using FieldOf = double* (*)(DevelopSettings&);

// The field each row of CONTROLS names, row for row.
// clang-format off
constexpr std::array<FieldOf, kControlCount> kFields = {
    [](DevelopSettings& s) { return &s.profile.amount; },  // profile.amount
    [](DevelopSettings& s) { return &s.wb.temp; },  // wb.temp
    [](DevelopSettings& s) { return &s.wb.tint; },  // wb.tint
    [](DevelopSettings& s) { return &s.light.exposure; },  // light.exposure
    [](DevelopSettings& s) { return &s.light.contrast; },  // light.contrast
    [](DevelopSettings& s) { return &s.light.highlights; },  // light.highlights
    [](DevelopSettings& s) { return &s.light.shadows; },  // light.shadows
    [](DevelopSettings& s) { return &s.light.whites; },  // light.whites
    [](DevelopSettings& s) { return &s.light.blacks; },  // light.blacks
    [](DevelopSettings& s) { return &s.hdr.max_ev; },  // hdr.maxEv
    [](DevelopSettings& s) { return &s.hdr.sdr_brightness; },  // hdr.sdrBrightness
    [](DevelopSettings& s) { return &s.hdr.sdr_contrast; },  // hdr.sdrContrast
    [](DevelopSettings& s) { return &s.hdr.sdr_highlights; },  // hdr.sdrHighlights
    [](DevelopSettings& s) { return &s.hdr.sdr_shadows; },  // hdr.sdrShadows
    [](DevelopSettings& s) { return &s.hdr.sdr_whites; },  // hdr.sdrWhites
    [](DevelopSettings& s) { return &s.hdr.sdr_clarity; },  // hdr.sdrClarity
    [](DevelopSettings& s) { return &s.curve.highlights; },  // curve.highlights
    [](DevelopSettings& s) { return &s.curve.lights; },  // curve.lights
    [](DevelopSettings& s) { return &s.curve.darks; },  // curve.darks
    [](DevelopSettings& s) { return &s.curve.shadows; },  // curve.shadows
    [](DevelopSettings& s) { return &s.curve.split_shadows; },  // curve.splitShadows
    [](DevelopSettings& s) { return &s.curve.split_mid; },  // curve.splitMid
    [](DevelopSettings& s) { return &s.curve.split_highlights; },  // curve.splitHighlights
    [](DevelopSettings& s) { return &s.curve.refine_saturation; },  // curve.refineSaturation
    [](DevelopSettings& s) { return &s.color.vibrance; },  // color.vibrance
    [](DevelopSettings& s) { return &s.color.saturation; },  // color.saturation
    [](DevelopSettings& s) { return &s.mixer.red.hue; },  // mixer.red.hue
    [](DevelopSettings& s) { return &s.mixer.red.sat; },  // mixer.red.sat
    [](DevelopSettings& s) { return &s.mixer.red.lum; },  // mixer.red.lum
    [](DevelopSettings& s) { return &s.mixer.orange.hue; },  // mixer.orange.hue
    [](DevelopSettings& s) { return &s.mixer.orange.sat; },  // mixer.orange.sat
    [](DevelopSettings& s) { return &s.mixer.orange.lum; },  // mixer.orange.lum
    [](DevelopSettings& s) { return &s.mixer.yellow.hue; },  // mixer.yellow.hue
    [](DevelopSettings& s) { return &s.mixer.yellow.sat; },  // mixer.yellow.sat
    [](DevelopSettings& s) { return &s.mixer.yellow.lum; },  // mixer.yellow.lum
    [](DevelopSettings& s) { return &s.mixer.green.hue; },  // mixer.green.hue
    [](DevelopSettings& s) { return &s.mixer.green.sat; },  // mixer.green.sat
    [](DevelopSettings& s) { return &s.mixer.green.lum; },  // mixer.green.lum
    [](DevelopSettings& s) { return &s.mixer.aqua.hue; },  // mixer.aqua.hue
    [](DevelopSettings& s) { return &s.mixer.aqua.sat; },  // mixer.aqua.sat
    [](DevelopSettings& s) { return &s.mixer.aqua.lum; },  // mixer.aqua.lum
    [](DevelopSettings& s) { return &s.mixer.blue.hue; },  // mixer.blue.hue
    [](DevelopSettings& s) { return &s.mixer.blue.sat; },  // mixer.blue.sat
    [](DevelopSettings& s) { return &s.mixer.blue.lum; },  // mixer.blue.lum
    [](DevelopSettings& s) { return &s.mixer.purple.hue; },  // mixer.purple.hue
    [](DevelopSettings& s) { return &s.mixer.purple.sat; },  // mixer.purple.sat
    [](DevelopSettings& s) { return &s.mixer.purple.lum; },  // mixer.purple.lum
    [](DevelopSettings& s) { return &s.mixer.magenta.hue; },  // mixer.magenta.hue
    [](DevelopSettings& s) { return &s.mixer.magenta.sat; },  // mixer.magenta.sat
    [](DevelopSettings& s) { return &s.mixer.magenta.lum; },  // mixer.magenta.lum
    [](DevelopSettings& s) { return &s.bw_mix.red; },  // bw.red
    [](DevelopSettings& s) { return &s.bw_mix.orange; },  // bw.orange
    [](DevelopSettings& s) { return &s.bw_mix.yellow; },  // bw.yellow
    [](DevelopSettings& s) { return &s.bw_mix.green; },  // bw.green
    [](DevelopSettings& s) { return &s.bw_mix.aqua; },  // bw.aqua
    [](DevelopSettings& s) { return &s.bw_mix.blue; },  // bw.blue
    [](DevelopSettings& s) { return &s.bw_mix.purple; },  // bw.purple
    [](DevelopSettings& s) { return &s.bw_mix.magenta; },  // bw.magenta
    [](DevelopSettings& s) { return &s.grading.shadows.hue; },  // grading.shadows.hue
    [](DevelopSettings& s) { return &s.grading.shadows.sat; },  // grading.shadows.sat
    [](DevelopSettings& s) { return &s.grading.shadows.lum; },  // grading.shadows.lum
    [](DevelopSettings& s) { return &s.grading.midtones.hue; },  // grading.midtones.hue
    [](DevelopSettings& s) { return &s.grading.midtones.sat; },  // grading.midtones.sat
    [](DevelopSettings& s) { return &s.grading.midtones.lum; },  // grading.midtones.lum
    [](DevelopSettings& s) { return &s.grading.highlights.hue; },  // grading.highlights.hue
    [](DevelopSettings& s) { return &s.grading.highlights.sat; },  // grading.highlights.sat
    [](DevelopSettings& s) { return &s.grading.highlights.lum; },  // grading.highlights.lum
    [](DevelopSettings& s) { return &s.grading.global.hue; },  // grading.global.hue
    [](DevelopSettings& s) { return &s.grading.global.sat; },  // grading.global.sat
    [](DevelopSettings& s) { return &s.grading.global.lum; },  // grading.global.lum
    [](DevelopSettings& s) { return &s.grading.blending; },  // grading.blending
    [](DevelopSettings& s) { return &s.grading.balance; },  // grading.balance
    [](DevelopSettings& s) { return &s.effects.texture; },  // effects.texture
    [](DevelopSettings& s) { return &s.effects.clarity; },  // effects.clarity
    [](DevelopSettings& s) { return &s.effects.dehaze; },  // effects.dehaze
    [](DevelopSettings& s) { return &s.vignette.amount; },  // vignette.amount
    [](DevelopSettings& s) { return &s.vignette.midpoint; },  // vignette.midpoint
    [](DevelopSettings& s) { return &s.vignette.roundness; },  // vignette.roundness
    [](DevelopSettings& s) { return &s.vignette.feather; },  // vignette.feather
    [](DevelopSettings& s) { return &s.vignette.highlights; },  // vignette.highlights
    [](DevelopSettings& s) { return &s.grain.amount; },  // grain.amount
    [](DevelopSettings& s) { return &s.grain.size; },  // grain.size
    [](DevelopSettings& s) { return &s.grain.roughness; },  // grain.roughness
    [](DevelopSettings& s) { return &s.enhance.denoise; },  // enhance.denoise
    [](DevelopSettings& s) { return &s.detail.sharpen_amount; },  // detail.sharpenAmount
    [](DevelopSettings& s) { return &s.detail.sharpen_radius; },  // detail.sharpenRadius
    [](DevelopSettings& s) { return &s.detail.sharpen_detail; },  // detail.sharpenDetail
    [](DevelopSettings& s) { return &s.detail.sharpen_masking; },  // detail.sharpenMasking
    [](DevelopSettings& s) { return &s.detail.nr_luminance; },  // detail.nrLuminance
    [](DevelopSettings& s) { return &s.detail.nr_detail; },  // detail.nrDetail
    [](DevelopSettings& s) { return &s.detail.nr_contrast; },  // detail.nrContrast
    [](DevelopSettings& s) { return &s.detail.nr_color; },  // detail.nrColor
    [](DevelopSettings& s) { return &s.detail.nr_color_detail; },  // detail.nrColorDetail
    [](DevelopSettings& s) { return &s.detail.nr_color_smoothness; },  // detail.nrColorSmoothness
    [](DevelopSettings& s) { return &s.optics.distortion; },  // optics.distortion
    [](DevelopSettings& s) { return &s.optics.vignetting; },  // optics.vignetting
    [](DevelopSettings& s) { return &s.optics.vignetting_midpoint; },  // optics.vignettingMidpoint
    [](DevelopSettings& s) { return &s.optics.profile_distortion; },  // optics.profileDistortion
    [](DevelopSettings& s) { return &s.optics.profile_vignetting; },  // optics.profileVignetting
    [](DevelopSettings& s) { return &s.optics.defringe_purple_amount; },  // optics.defringePurple
    [](DevelopSettings& s) { return &s.optics.defringe_purple_hue_lo; },  // optics.defringePurpleHueLo
    [](DevelopSettings& s) { return &s.optics.defringe_purple_hue_hi; },  // optics.defringePurpleHueHi
    [](DevelopSettings& s) { return &s.optics.defringe_green_amount; },  // optics.defringeGreen
    [](DevelopSettings& s) { return &s.optics.defringe_green_hue_lo; },  // optics.defringeGreenHueLo
    [](DevelopSettings& s) { return &s.optics.defringe_green_hue_hi; },  // optics.defringeGreenHueHi
    [](DevelopSettings& s) { return &s.optics.ca_red; },  // optics.caRed
    [](DevelopSettings& s) { return &s.optics.ca_blue; },  // optics.caBlue
    [](DevelopSettings& s) { return &s.geometry.vertical; },  // geometry.vertical
    [](DevelopSettings& s) { return &s.geometry.horizontal; },  // geometry.horizontal
    [](DevelopSettings& s) { return &s.geometry.rotate; },  // geometry.rotate
    [](DevelopSettings& s) { return &s.geometry.aspect; },  // geometry.aspect
    [](DevelopSettings& s) { return &s.geometry.scale; },  // geometry.scale
    [](DevelopSettings& s) { return &s.geometry.offset_x; },  // geometry.offsetX
    [](DevelopSettings& s) { return &s.geometry.offset_y; },  // geometry.offsetY
    [](DevelopSettings& s) { return &s.calibration.shadows_tint; },  // calibration.shadowsTint
    [](DevelopSettings& s) { return &s.calibration.red_hue; },  // calibration.redHue
    [](DevelopSettings& s) { return &s.calibration.red_sat; },  // calibration.redSat
    [](DevelopSettings& s) { return &s.calibration.green_hue; },  // calibration.greenHue
    [](DevelopSettings& s) { return &s.calibration.green_sat; },  // calibration.greenSat
    [](DevelopSettings& s) { return &s.calibration.blue_hue; },  // calibration.blueHue
    [](DevelopSettings& s) { return &s.calibration.blue_sat; },  // calibration.blueSat
    [](DevelopSettings& s) { return &s.crop.geometry.angle; },  // crop.angle
};
// clang-format on

std::optional<std::size_t> row_of(std::string_view id) {
  for (std::size_t i = 0; i < kControlCount; ++i) {
    if (CONTROLS[i].id.size() == id.size() && CONTROLS[i].id == id) return i;
  }
  return std::nullopt;
}

double* point_color_field(settings::PointColor& p, std::string_view field) {
  if (field == "hueShift") return &p.hue_shift;
  if (field == "satShift") return &p.sat_shift;
  if (field == "lumShift") return &p.lum_shift;
  if (field == "variance") return &p.variance;
  if (field == "range") return &p.range;
  if (field == "hueRange") return &p.hue_range;
  if (field == "satRange") return &p.sat_range;
  if (field == "lumRange") return &p.lum_range;
  return nullptr;
}

double* red_eye_field(RedEye& r, std::string_view field) {
  if (field == "pupilSize") return &r.pupil_size;
  if (field == "darken") return &r.darken;
  return nullptr;
}

}  // namespace

double* indexed_field(DevelopSettings& settings, std::string_view id) {
  const auto split = split_indexed(id);
  if (!split) return nullptr;
  if (split->family == "redEye") {
    if (split->index >= settings.red_eye.size()) return nullptr;
    return red_eye_field(settings.red_eye[split->index], split->field);
  }
  if (split->family == "pointColor") {
    if (split->index >= settings.point_colors.size()) return nullptr;
    return point_color_field(settings.point_colors[split->index], split->field);
  }
  return nullptr;
}

std::optional<double> get(const DevelopSettings& settings, std::string_view id) {
  // The accessors only take the address of a field; nothing is written.
  auto& s = const_cast<DevelopSettings&>(settings);
  if (const auto row = row_of(id)) return *kFields[*row](s);
  if (const double* field = indexed_field(s, id)) return *field;
  return std::nullopt;
}

bool set(DevelopSettings& settings, std::string_view id, double value) {
  const auto row = row_of(id);
  const ControlSpec* spec = row ? &CONTROLS[*row] : find(id);
  if (spec == nullptr) return false;
  const double v = clamp_or_default(*spec, value);
  double* field = row ? kFields[*row](settings) : indexed_field(settings, id);
  if (field == nullptr) return false;
  *field = v;
  return true;
}

std::vector<std::pair<std::string, const ControlSpec*>> indexed_instances(const DevelopSettings& settings) {
  std::vector<std::pair<std::string, const ControlSpec*>> out;
  for (const ControlSpec& spec : INDEXED_CONTROLS) {
    const std::size_t dot = spec.id.find('.');
    const std::string_view family = spec.id.substr(0, dot);
    const std::string_view field = spec.id.substr(dot + 1);
    const std::size_t count = family == "pointColor" ? settings.point_colors.size()
                              : family == "redEye"   ? settings.red_eye.size()
                                                     : 0;
    for (std::size_t n = 0; n < count; ++n) {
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
