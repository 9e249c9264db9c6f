#include "engine/interchange/crs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "base/numbers.h"
#include "base/text.h"
#include "engine/interchange/crs_masks.h"
#include "engine/interchange/preset_import.h"

namespace osprane::engine::crs {

namespace {

constexpr std::string_view kPrefix = "crs:";

constexpr std::array<std::string_view, 30> kBookkeeping = {
    "crs:Version",          "crs:ProcessVersion",          "crs:Name",
    "crs:ShortName",        "crs:Group",                   "crs:UUID",
    "crs:PresetType",       "crs:SupportsAmount",          "crs:SupportsColor",
    "crs:SupportsMonochrome", "crs:SupportsHighDynamicRange", "crs:SupportsNormalDynamicRange",
    "crs:SupportsSceneReferred", "crs:SupportsOutputReferred", "crs:CameraModelRestriction",
    "crs:Copyright",        "crs:ContactInfo",             "crs:HasSettings",
    "crs:AlreadyApplied",   "crs:RawFileName",             "crs:HasCrop",
    "crs:Cluster",          "crs:SupportsAmount2",         "crs:RequiresRGBTables",
    "crs:SortName",         "crs:Description",             "crs:CropConstrainToWarp",
    "crs:OverrideLookVignette", "crs:AsShotTemperature",   "crs:AsShotTint",
};

// The property a path belongs to: "crs:Look/crs:Name" is part of crs:Look.
std::string_view top_name(std::string_view path) { return path.substr(0, path.find('/')); }

const std::string* first_value(const PropertyTable& props, std::string_view name) {
  const auto it = props.find(name);
  if (it == props.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::string_view trimmed(std::string_view text) {
  return base::is_valid_utf8(text) ? base::trim_white_space(text) : text;
}

}  // namespace

bool is_bookkeeping(std::string_view name) {
  return std::find(kBookkeeping.begin(), kBookkeeping.end(), name) != kBookkeeping.end();
}

bool has_adjustments(const PropertyTable& props) {
  if (const std::string* applied = first_value(props, "crs:AlreadyApplied");
      applied != nullptr && base::equals_ignoring_ascii_case(*applied, "true")) {
    return false;
  }
  // The table is ordered by name, so the crs: properties form one run.
  for (auto it = props.lower_bound(kPrefix); it != props.end() && it->first.starts_with(kPrefix); ++it) {
    if (!is_bookkeeping(top_name(it->first))) return true;
  }
  return false;
}

std::optional<std::string_view> camera_profile_name(const PropertyTable& props) {
  note("crs:CameraProfile");
  const std::string* value = first_value(props, "crs:CameraProfile");
  if (value == nullptr) return std::nullopt;
  const std::string_view name = trimmed(*value);
  if (name.empty()) return std::nullopt;
  return name;
}

bool has_saved_upright_transform(const PropertyTable& props) {
  constexpr std::string_view kTransform = "crs:UprightTransform_";
  for (auto it = props.lower_bound(kTransform); it != props.end() && it->first.starts_with(kTransform); ++it) {
    for (const std::string& value : it->second) {
      if (!trimmed(value).empty()) return true;
    }
  }
  return false;
}


// ---- The mapping ----

namespace {

// What a report collects on this thread; absent outside a report.
thread_local std::optional<std::set<std::string, std::less<>>> READ;
thread_local std::optional<std::vector<std::string>> SKIPPED;

std::optional<double> crs_decimal(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  double x = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::general);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc{}) return std::nullopt;
  return x;
}

struct CrsRow {
  std::string_view xmp;
  std::string_view path;
};

constexpr double kCrsMired6500 = 1'000'000.0 / 6500.0;

}  // namespace

void note(std::string_view name) {
  if (READ) READ->emplace(name);
}

void skipped(std::string text) {
  if (SKIPPED) SKIPPED->push_back(std::move(text));
}

std::optional<double> num(const PropertyTable& props, std::string_view name) {
  note(name);
  const std::string* value = first_value(props, name);
  if (value == nullptr) return std::nullopt;
  std::string_view text = trimmed(*value);
  if (text.empty()) return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::optional<double> x;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const auto numerator = crs_decimal(text.substr(0, slash));
    const auto denominator = crs_decimal(text.substr(slash + 1));
    if (!numerator || !denominator || *denominator == 0.0) return std::nullopt;
    x = *numerator / *denominator;
  } else {
    x = crs_decimal(text);
  }
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::optional<bool> boolean(const PropertyTable& props, std::string_view name) {
  note(name);
  const std::string* value = first_value(props, name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text = trimmed(*value);
  if (text.empty()) return std::nullopt;
  return text == "1" || (text.size() == 4 && base::equals_ignoring_ascii_case(text, "true"));
}

std::optional<json::Value> curve(const PropertyTable& props, std::string_view name) {
  note(name);
  const auto it = props.find(name);
  if (it == props.end() || it->second.empty()) return std::nullopt;
  json::Value points = json::Value::array();
  bool identity = true;
  for (const std::string& item : it->second) {
    const std::size_t comma = item.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string_view xs = trimmed(std::string_view(item).substr(0, comma));
    const std::string_view ys = trimmed(std::string_view(item).substr(comma + 1));
    const auto x = crs_decimal(xs);
    const auto y = crs_decimal(ys);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    if (xs != ys) identity = false;
    json::Value point = json::Value::object();
    point.insert("x", std::clamp(*x / 255.0, 0.0, 1.0));
    point.insert("y", std::clamp(*y / 255.0, 0.0, 1.0));
    points.push_back(std::move(point));
  }
  const std::size_t count = points.if_array()->size();
  if (count < 2) return std::nullopt;
  if (count == 2 && identity) return json::Value::array();
  return points;
}

void put(json::Value& root, std::string_view path, json::Value value) {
  json::Value* at = &root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    if (!at->is_object()) return;
    if (dot == std::string_view::npos) {
      at->insert(std::string(path.substr(start)), std::move(value));
      return;
    }
    const std::string_view segment = path.substr(start, dot - start);
    json::Value* next = at->find(segment);
    if (next == nullptr) {
      at->insert(std::string(segment), json::Value::object());
      next = at->find(segment);
    }
    at = next;
    start = dot + 1;
  }
}

namespace {

bool crs_has_path(const json::Value& root, std::string_view path) {
  const json::Value* at = &root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    at = at->find(path.substr(start, dot == std::string_view::npos ? path.npos : dot - start));
    if (at == nullptr) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

void crs_copy(const PropertyTable& props, json::Value& out, std::string_view xmp, std::string_view path) {
  if (auto x = num(props, std::string(kPrefix) + std::string(xmp))) put(out, path, *x);
}

template <std::size_t N>
void crs_copy_rows(const PropertyTable& props, json::Value& out, const std::array<CrsRow, N>& rows) {
  for (const CrsRow& row : rows) crs_copy(props, out, row.xmp, row.path);
}

bool crs_is_legacy(const PropertyTable& props) {
  for (const auto& [name, values] : props) {
    if (name.ends_with("2012")) return false;
  }
  return true;
}

void crs_legacy(const PropertyTable& props, json::Value& out, bool legacy_table, std::string_view xmp,
            std::string_view path, double (*convert)(double)) {
  const auto x = num(props, std::string(kPrefix) + std::string(xmp));
  if (!legacy_table || !x || crs_has_path(out, path)) return;
  put(out, path, std::clamp(convert(*x), -100.0, 100.0));
}

void crs_map_light(const PropertyTable& props, json::Value& out) {
  static constexpr std::array<CrsRow, 6> kLight = {{{"Exposure2012", "light.exposure"},
                                                 {"Contrast2012", "light.contrast"},
                                                 {"Highlights2012", "light.highlights"},
                                                 {"Shadows2012", "light.shadows"},
                                                 {"Whites2012", "light.whites"},
                                                 {"Blacks2012", "light.blacks"}}};
  crs_copy_rows(props, out, kLight);
  if (auto hdr = boolean(props, "crs:HDREditMode")) put(out, "hdr.enabled", *hdr);
  const bool legacy_table = crs_is_legacy(props);
  crs_legacy(props, out, legacy_table, "Exposure", "light.exposure", [](double x) { return x; });
  crs_legacy(props, out, legacy_table, "Contrast", "light.contrast", [](double x) { return x - 25.0; });
  crs_legacy(props, out, legacy_table, "HighlightRecovery", "light.highlights", [](double x) { return -x; });
  crs_legacy(props, out, legacy_table, "FillLight", "light.shadows", [](double x) { return x; });
  crs_legacy(props, out, legacy_table, "Shadows", "light.blacks", [](double x) { return (x - 5.0) * -4.0; });
  crs_legacy(props, out, legacy_table, "Brightness", "light.whites", [](double x) { return (x - 50.0) * 0.6; });
  crs_copy(props, out, "Texture", "effects.texture");
  crs_copy(props, out, "Clarity2012", "effects.clarity");
  crs_legacy(props, out, legacy_table, "Clarity", "effects.clarity", [](double x) { return x; });
  crs_copy(props, out, "Dehaze", "effects.dehaze");
  crs_copy(props, out, "Vibrance", "color.vibrance");
  crs_copy(props, out, "Saturation", "color.saturation");
}

std::optional<std::string> crs_wb_mode(const PropertyTable& props) {
  note("crs:WhiteBalance");
  const std::string* value = first_value(props, "crs:WhiteBalance");
  if (value == nullptr) return std::nullopt;
  const std::string_view text = trimmed(*value);
  if (text.empty()) return std::nullopt;
  std::string key;
  for (const char c : text) {
    if (c == ' ') continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  static constexpr std::array<CrsRow, 8> kModes = {{{"auto", "auto"},
                                                 {"asshot", "asShot"},
                                                 {"daylight", "daylight"},
                                                 {"cloudy", "cloudy"},
                                                 {"shade", "shade"},
                                                 {"tungsten", "tungsten"},
                                                 {"fluorescent", "fluorescent"},
                                                 {"flash", "flash"}}};
  for (const CrsRow& row : kModes) {
    if (row.xmp == key) return std::string(row.path);
  }
  return std::string("custom");
}

struct CrsBalance {
  double temp = 0;
  std::optional<double> tint;
};

void crs_map_white_balance(const PropertyTable& props, Target target, json::Value& out) {
  std::optional<std::string> mode = crs_wb_mode(props);
  const auto t = num(props, "crs:Temperature");
  const auto tint = t ? num(props, "crs:Tint") : std::nullopt;
  const auto it = num(props, "crs:IncrementalTemperature");
  const auto itint = num(props, "crs:IncrementalTint");

  std::optional<CrsBalance> incremental;
  if (it || itint) {
    const double d = std::clamp(it.value_or(0.0), -100.0, 100.0);
    incremental = CrsBalance{1'000'000.0 / (kCrsMired6500 - 0.8 * d), itint};
  }
  auto relative = [&]() -> std::optional<CrsBalance> {
    const auto as = num(props, "crs:AsShotTemperature");
    if (!as || !(*as > 0) || !t || !(*t > 0)) return std::nullopt;
    const double d = std::clamp((1'000'000.0 / *as - 1'000'000.0 / *t) / 0.8, -100.0, 100.0);
    CrsBalance b{1'000'000.0 / (kCrsMired6500 - 0.8 * d), std::nullopt};
    if (tint) b.tint = *tint - num(props, "crs:AsShotTint").value_or(0.0);
    return b;
  };
  std::optional<CrsBalance> absolute;
  if (t) absolute = CrsBalance{*t, tint};

  std::optional<CrsBalance> chosen;
  switch (target) {
    case Target::NoPhoto: chosen = absolute ? absolute : incremental; break;
    case Target::Rendered:
      if (incremental) {
        chosen = incremental;
      } else if (t) {
        chosen = relative();
        if (!chosen) chosen = absolute;
      }
      break;
    case Target::RawKelvin: chosen = absolute; break;
    case Target::RawRelative:
      if (incremental) {
        chosen = incremental;
      } else if (t) {
        chosen = relative();
      }
      break;
  }

  if (mode && *mode != "custom") {
    put(out, "wb.mode", *mode);
    return;
  }
  if (!mode && chosen) mode = "custom";
  if (mode && chosen) {
    put(out, "wb.mode", "custom");
    put(out, "wb.temp", chosen->temp);
    if (chosen->tint) put(out, "wb.tint", *chosen->tint);
    const bool kelvin_target = target == Target::NoPhoto || target == Target::RawKelvin;
    const bool same_tint = (tint && chosen->tint && *chosen->tint == *tint) || (!tint && !chosen->tint);
    if (kelvin_target && t && *t == chosen->temp && same_tint) put(out, "wb.scale", "kelvin");
    return;
  }
  if (!chosen && target == Target::RawRelative && t) {
    put(out, "wb.mode", "asShot");
    skipped("Temperature, Tint (custom white balance without AsShotTemperature: kept As Shot)");
    return;
  }
  if (mode) put(out, "wb.mode", "custom");
}

constexpr std::array<CrsRow, 8> kCrsBands = {{{"Red", "red"},
                                        {"Orange", "orange"},
                                        {"Yellow", "yellow"},
                                        {"Green", "green"},
                                        {"Aqua", "aqua"},
                                        {"Blue", "blue"},
                                        {"Purple", "purple"},
                                        {"Magenta", "magenta"}}};

void crs_map_colour(const PropertyTable& props, json::Value& out) {
  if (auto bw = boolean(props, "crs:ConvertToGrayscale")) put(out, "treatment", *bw ? "bw" : "color");
  for (const CrsRow& band : kCrsBands) {
    const std::string xmp(band.xmp);
    const std::string key(band.path);
    crs_copy(props, out, "HueAdjustment" + xmp, "mixer." + key + ".hue");
    crs_copy(props, out, "SaturationAdjustment" + xmp, "mixer." + key + ".sat");
    crs_copy(props, out, "LuminanceAdjustment" + xmp, "mixer." + key + ".lum");
    crs_copy(props, out, "GrayMixer" + xmp, "bw_mix." + key);
  }
}

void crs_map_curves(const PropertyTable& props, json::Value& out) {
  static constexpr std::array<CrsRow, 8> kParametric = {{{"ParametricShadows", "curve.shadows"},
                                                      {"ParametricDarks", "curve.darks"},
                                                      {"ParametricLights", "curve.lights"},
                                                      {"ParametricHighlights", "curve.highlights"},
                                                      {"ParametricShadowSplit", "curve.split_shadows"},
                                                      {"ParametricMidtoneSplit", "curve.split_mid"},
                                                      {"ParametricHighlightSplit", "curve.split_highlights"},
                                                      {"CurveRefineSaturation", "curve.refine_saturation"}}};
  crs_copy_rows(props, out, kParametric);
  if (auto old = curve(props, "crs:ToneCurve");
      old && !old->if_array()->empty() && !props.contains("crs:ToneCurvePV2012")) {
    put(out, "curve.master", std::move(*old));
  }
  auto master = curve(props, "crs:ToneCurvePV2012");
  if (!master) return;
  put(out, "curve.master", std::move(*master));
  auto red = curve(props, "crs:ToneCurvePV2012Red");
  auto green = curve(props, "crs:ToneCurvePV2012Green");
  auto blue = curve(props, "crs:ToneCurvePV2012Blue");
  if (red && green && blue) {
    put(out, "curve.red", std::move(*red));
    put(out, "curve.green", std::move(*green));
    put(out, "curve.blue", std::move(*blue));
  }
}

int crs_truncated_int(double x) { return base::saturating_cast<int>(std::trunc(x)); }

void crs_map_finish(const PropertyTable& props, json::Value& out) {
  static constexpr std::array<CrsRow, 14> kGrading = {{{"SplitToningShadowHue", "grading.shadows.hue"},
                                                    {"SplitToningShadowSaturation", "grading.shadows.sat"},
                                                    {"ColorGradeShadowLum", "grading.shadows.lum"},
                                                    {"SplitToningHighlightHue", "grading.highlights.hue"},
                                                    {"SplitToningHighlightSaturation", "grading.highlights.sat"},
                                                    {"ColorGradeHighlightLum", "grading.highlights.lum"},
                                                    {"ColorGradeMidtoneHue", "grading.midtones.hue"},
                                                    {"ColorGradeMidtoneSat", "grading.midtones.sat"},
                                                    {"ColorGradeMidtoneLum", "grading.midtones.lum"},
                                                    {"ColorGradeGlobalHue", "grading.global.hue"},
                                                    {"ColorGradeGlobalSat", "grading.global.sat"},
                                                    {"ColorGradeGlobalLum", "grading.global.lum"},
                                                    {"ColorGradeBlending", "grading.blending"},
                                                    {"SplitToningBalance", "grading.balance"}}};
  static constexpr std::array<CrsRow, 10> kDetail = {{{"Sharpness", "detail.sharpen_amount"},
                                                   {"SharpenRadius", "detail.sharpen_radius"},
                                                   {"SharpenDetail", "detail.sharpen_detail"},
                                                   {"SharpenEdgeMasking", "detail.sharpen_masking"},
                                                   {"LuminanceSmoothing", "detail.nr_luminance"},
                                                   {"LuminanceNoiseReductionDetail", "detail.nr_detail"},
                                                   {"LuminanceNoiseReductionContrast", "detail.nr_contrast"},
                                                   {"ColorNoiseReduction", "detail.nr_color"},
                                                   {"ColorNoiseReductionDetail", "detail.nr_color_detail"},
                                                   {"ColorNoiseReductionSmoothness", "detail.nr_color_smoothness"}}};
  static constexpr std::array<CrsRow, 5> kVignette = {{{"PostCropVignetteAmount", "vignette.amount"},
                                                    {"PostCropVignetteMidpoint", "vignette.midpoint"},
                                                    {"PostCropVignetteRoundness", "vignette.roundness"},
                                                    {"PostCropVignetteFeather", "vignette.feather"},
                                                    {"PostCropVignetteHighlightContrast", "vignette.highlights"}}};
  static constexpr std::array<CrsRow, 3> kGrain = {
      {{"GrainAmount", "grain.amount"}, {"GrainSize", "grain.size"}, {"GrainFrequency", "grain.roughness"}}};
  static constexpr std::array<CrsRow, 9> kOptics = {{{"LensManualDistortionAmount", "optics.distortion"},
                                                  {"VignetteAmount", "optics.vignetting"},
                                                  {"VignetteMidpoint", "optics.vignetting_midpoint"},
                                                  {"DefringePurpleAmount", "optics.defringe_purple_amount"},
                                                  {"DefringePurpleHueLo", "optics.defringe_purple_hue_lo"},
                                                  {"DefringePurpleHueHi", "optics.defringe_purple_hue_hi"},
                                                  {"DefringeGreenAmount", "optics.defringe_green_amount"},
                                                  {"DefringeGreenHueLo", "optics.defringe_green_hue_lo"},
                                                  {"DefringeGreenHueHi", "optics.defringe_green_hue_hi"}}};
  static constexpr std::array<CrsRow, 7> kCalibration = {{{"ShadowTint", "calibration.shadows_tint"},
                                                       {"RedHue", "calibration.red_hue"},
                                                       {"RedSaturation", "calibration.red_sat"},
                                                       {"GreenHue", "calibration.green_hue"},
                                                       {"GreenSaturation", "calibration.green_sat"},
                                                       {"BlueHue", "calibration.blue_hue"},
                                                       {"BlueSaturation", "calibration.blue_sat"}}};
  static constexpr std::array<CrsRow, 7> kGeometry = {{{"PerspectiveVertical", "geometry.vertical"},
                                                    {"PerspectiveHorizontal", "geometry.horizontal"},
                                                    {"PerspectiveRotate", "geometry.rotate"},
                                                    {"PerspectiveScale", "geometry.scale"},
                                                    {"PerspectiveAspect", "geometry.aspect"},
                                                    {"PerspectiveX", "geometry.offset_x"},
                                                    {"PerspectiveY", "geometry.offset_y"}}};
  crs_copy_rows(props, out, kGrading);
  crs_copy_rows(props, out, kDetail);
  crs_copy_rows(props, out, kVignette);
  if (auto style = num(props, "crs:PostCropVignetteStyle")) {
    const int n = crs_truncated_int(*style);
    put(out, "vignette.style", n == 2 ? "colorPriority" : n == 3 ? "paintOverlay" : "highlightPriority");
  }
  crs_copy_rows(props, out, kGrain);
  if (auto lens = boolean(props, "crs:LensProfileEnable"); lens && *lens) put(out, "optics.lens_profile", true);
  if (auto ca = boolean(props, "crs:AutoLateralCA")) put(out, "optics.remove_ca", *ca);
  crs_copy_rows(props, out, kOptics);
  crs_copy_rows(props, out, kCalibration);
  crs_copy_rows(props, out, kGeometry);
  if (auto upright = num(props, "crs:PerspectiveUpright")) {
    static constexpr std::array<std::string_view, 6> kUpright = {"off", "auto", "level", "vertical", "full", "guided"};
    const int n = crs_truncated_int(*upright);
    put(out, "geometry.upright", n >= 0 && n <= 5 ? kUpright[static_cast<std::size_t>(n)] : "off");
  }
  const auto has_crop = boolean(props, "crs:HasCrop");
  if (!has_crop) return;
  auto geometry = [](double x0, double y0, double x1, double y1, double angle) {
    json::Value rect = json::Value::object();
    rect.insert("x0", x0);
    rect.insert("y0", y0);
    rect.insert("x1", x1);
    rect.insert("y1", y1);
    json::Value g = json::Value::object();
    g.insert("rect", std::move(rect));
    g.insert("angle", angle);
    return g;
  };
  if (!*has_crop) {
    put(out, "crop.geometry", geometry(0, 0, 1, 1, 0));
    return;
  }
  const double left = std::clamp(num(props, "crs:CropLeft").value_or(0.0), 0.0, 1.0);
  const double top = std::clamp(num(props, "crs:CropTop").value_or(0.0), 0.0, 1.0);
  const double right = std::clamp(num(props, "crs:CropRight").value_or(1.0), 0.0, 1.0);
  const double bottom = std::clamp(num(props, "crs:CropBottom").value_or(1.0), 0.0, 1.0);
  if (!(right > left && bottom > top)) return;
  const double angle = std::clamp(num(props, "crs:CropAngle").value_or(0.0), -45.0, 45.0);
  put(out, "crop.geometry", geometry(left, top, right, bottom, angle));
}

// Point-colour slots that hold nothing: every field empty or -1.
bool crs_empty_point_colors(const PropertyTable& props) {
  const auto it = props.find("crs:PointColors");
  if (it == props.end()) return false;
  for (const std::string& value : it->second) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = value.find(',', start);
      const std::string_view field =
          trimmed(std::string_view(value).substr(start, comma == std::string::npos ? value.npos : comma - start));
      if (!field.empty()) {
        const auto x = crs_decimal(field);
        if (!x || *x != -1.0) return false;
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return true;
}

}  // namespace

json::Value to_partial(const PropertyTable& props, Target target) {
  json::Value out = json::Value::object();
  crs_map_light(props, out);
  crs_map_white_balance(props, target, out);
  crs_map_colour(props, out);
  crs_map_curves(props, out);
  crs_map_finish(props, out);
  return out;
}

PartialReport to_partial_report(const PropertyTable& props, const StructuredTable* values, int wb_mode,
                                double aspect) {
  READ.emplace();
  SKIPPED.emplace();
  const Target target = wb_mode >= 0 && wb_mode <= 3 ? static_cast<Target>(wb_mode) : Target::Rendered;
  PartialReport report;
  report.settings = to_partial(props, target);
  std::set<std::string, std::less<>> read = std::move(*READ);
  std::vector<std::string> texts = std::move(*SKIPPED);
  READ.reset();
  SKIPPED.reset();

  if (values != nullptr) {
    crs_masks::MaskRead mask_read = crs_masks::masks(*values, aspect);
    if (!mask_read.masks.empty()) put(report.settings, "masks", json::Value(std::move(mask_read.masks)));
    static constexpr std::array<std::string_view, 4> kLists = {
        "crs:MaskGroupBasedCorrections", "crs:GradientBasedCorrections", "crs:CircularGradientBasedCorrections",
        "crs:PaintBasedCorrections"};
    if (std::any_of(kLists.begin(), kLists.end(), [&](std::string_view n) { return values->contains(n); })) {
      for (const std::string_view n : kLists) read.emplace(n);
      for (const std::string& text : mask_read.texts) texts.push_back("Mask: " + text);
    }
    crs_masks::SpotRead spot_read = crs_masks::spots(*values, aspect);
    if (!spot_read.spots.empty()) put(report.settings, "spots", json::Value(std::move(spot_read.spots)));
    if (values->contains("crs:RetouchInfo") || values->contains("crs:RetouchAreas")) {
      read.emplace("crs:RetouchInfo");
      read.emplace("crs:RetouchAreas");
      for (const std::string& text : spot_read.texts) texts.push_back("Spot: " + text);
    }
  }

  const bool blank_point_colors = crs_empty_point_colors(props);
  for (auto it = props.lower_bound(kPrefix); it != props.end() && it->first.starts_with(kPrefix); ++it) {
    const std::string_view top = top_name(it->first);
    if (is_bookkeeping(top) || read.contains(top)) continue;
    const std::string_view shortname = top.substr(kPrefix.size());
    if (shortname.starts_with("Enable") || shortname.starts_with("ToneCurveName") || shortname == "AutoGrayscaleMix" ||
        shortname == "AutoTone") {
      continue;
    }
    if (shortname == "PointColors" && blank_point_colors) continue;
    if (!report.skipped.empty() && report.skipped.back() == shortname) continue;
    report.skipped.emplace_back(shortname);
  }
  for (std::string& text : texts) report.skipped.push_back(std::move(text));
  return report;
}

std::optional<develop::presets::Preset> preset_from_xmp(std::string_view text, std::string_view fallback_name) {
  auto packet = meta::xmp::parse_xmp(text);
  if (!packet) return std::nullopt;
  json::Value settings = to_partial(packet->props, Target::NoPhoto);
  if (settings.if_object()->empty()) return std::nullopt;
  const std::string* named = first_value(packet->props, "crs:Name");
  std::string_view name = named != nullptr ? trimmed(*named) : std::string_view();
  if (name.empty()) name = fallback_name;
  const std::string* grouped = first_value(packet->props, "crs:Group");
  std::string_view group = grouped != nullptr ? trimmed(*grouped) : std::string_view();
  if (group.empty()) group = preset_import::kDefaultGroup;
  const std::string* uuid = first_value(packet->props, "crs:UUID");
  const std::string_view uuid_text = uuid != nullptr ? trimmed(*uuid) : std::string_view();
  std::string id = "user.xmp.";
  if (!uuid_text.empty()) {
    for (const char c : uuid_text) id.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  } else {
    id += preset_import::slug(std::string(group) + "-" + std::string(name));
  }
  develop::presets::Preset preset;
  preset.id = std::move(id);
  preset.name = std::string(name);
  preset.group = std::string(group);
  preset.settings = std::move(settings);
  return preset;
}

}  // namespace osprane::engine::crs
