#include "pipeline/profiles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace osprane::pipeline::profiles {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Treatment;
using develop::settings::Wheel;
using S = DevelopSettings;

using FieldRef = double& (*)(S&);
using CurveRef = std::vector<geom::Point>& (*)(S&);
using WheelRef = Wheel& (*)(S&);

struct Add {
  FieldRef field;
  double value;
};
struct Fade {
  CurveRef curve;
  double lift;
  double top;
};
struct WheelLook {
  WheelRef wheel;
  double hue;
  double sat;
  double lum;
};
struct Look {
  std::string_view id;
  bool bw = false;
  std::vector<Add> adds;
  std::vector<Fade> fades;
  std::vector<WheelLook> wheels;
};

constexpr FieldRef CONTRAST = [](S& s) -> double& { return s.light.contrast; };
constexpr FieldRef HIGHLIGHTS = [](S& s) -> double& { return s.light.highlights; };
constexpr FieldRef SHADOWS = [](S& s) -> double& { return s.light.shadows; };
constexpr FieldRef BLACKS = [](S& s) -> double& { return s.light.blacks; };
constexpr FieldRef VIBRANCE = [](S& s) -> double& { return s.color.vibrance; };
constexpr FieldRef SATURATION = [](S& s) -> double& { return s.color.saturation; };
constexpr FieldRef CURVE_HIGHLIGHTS = [](S& s) -> double& { return s.curve.highlights; };
constexpr FieldRef CURVE_LIGHTS = [](S& s) -> double& { return s.curve.lights; };
constexpr FieldRef CURVE_DARKS = [](S& s) -> double& { return s.curve.darks; };
constexpr FieldRef CURVE_SHADOWS = [](S& s) -> double& { return s.curve.shadows; };
constexpr FieldRef TEXTURE = [](S& s) -> double& { return s.effects.texture; };
constexpr FieldRef CLARITY = [](S& s) -> double& { return s.effects.clarity; };

constexpr FieldRef MIX_RED_SAT = [](S& s) -> double& { return s.mixer.red.sat; };
constexpr FieldRef MIX_ORANGE_SAT = [](S& s) -> double& { return s.mixer.orange.sat; };
constexpr FieldRef MIX_ORANGE_LUM = [](S& s) -> double& { return s.mixer.orange.lum; };
constexpr FieldRef MIX_YELLOW_HUE = [](S& s) -> double& { return s.mixer.yellow.hue; };
constexpr FieldRef MIX_YELLOW_SAT = [](S& s) -> double& { return s.mixer.yellow.sat; };
constexpr FieldRef MIX_GREEN_HUE = [](S& s) -> double& { return s.mixer.green.hue; };
constexpr FieldRef MIX_GREEN_SAT = [](S& s) -> double& { return s.mixer.green.sat; };
constexpr FieldRef MIX_AQUA_SAT = [](S& s) -> double& { return s.mixer.aqua.sat; };
constexpr FieldRef MIX_BLUE_HUE = [](S& s) -> double& { return s.mixer.blue.hue; };
constexpr FieldRef MIX_BLUE_SAT = [](S& s) -> double& { return s.mixer.blue.sat; };
constexpr FieldRef MIX_BLUE_LUM = [](S& s) -> double& { return s.mixer.blue.lum; };
constexpr FieldRef MIX_PURPLE_SAT = [](S& s) -> double& { return s.mixer.purple.sat; };
constexpr FieldRef MIX_MAGENTA_SAT = [](S& s) -> double& { return s.mixer.magenta.sat; };

constexpr FieldRef BW_RED = [](S& s) -> double& { return s.bw_mix.red; };
constexpr FieldRef BW_ORANGE = [](S& s) -> double& { return s.bw_mix.orange; };
constexpr FieldRef BW_YELLOW = [](S& s) -> double& { return s.bw_mix.yellow; };
constexpr FieldRef BW_GREEN = [](S& s) -> double& { return s.bw_mix.green; };
constexpr FieldRef BW_AQUA = [](S& s) -> double& { return s.bw_mix.aqua; };
constexpr FieldRef BW_BLUE = [](S& s) -> double& { return s.bw_mix.blue; };

constexpr CurveRef MASTER = [](S& s) -> std::vector<geom::Point>& { return s.curve.master; };
constexpr CurveRef RED = [](S& s) -> std::vector<geom::Point>& { return s.curve.red; };
constexpr CurveRef BLUE = [](S& s) -> std::vector<geom::Point>& { return s.curve.blue; };

constexpr WheelRef SHADOW_WHEEL = [](S& s) -> Wheel& { return s.grading.shadows; };
constexpr WheelRef MIDTONE_WHEEL = [](S& s) -> Wheel& { return s.grading.midtones; };
constexpr WheelRef HIGHLIGHT_WHEEL = [](S& s) -> Wheel& { return s.grading.highlights; };
constexpr WheelRef GLOBAL_WHEEL = [](S& s) -> Wheel& { return s.grading.global; };

// The 21 looks at amount 100.
const std::vector<Look>& looks() {
  static const std::vector<Look> table = {
      {"qv.neutral", false, {{CONTRAST, -18}, {HIGHLIGHTS, -10}, {SHADOWS, 8}, {SATURATION, -10}}, {}, {}},
      {"qv.vivid", false, {{CONTRAST, 16}, {BLACKS, -6}, {VIBRANCE, 14}, {SATURATION, 14}}, {}, {}},
      {"qv.landscape", false,
       {{CONTRAST, 10}, {VIBRANCE, 10}, {MIX_GREEN_SAT, 14}, {MIX_AQUA_SAT, 10}, {MIX_BLUE_SAT, 14},
        {MIX_BLUE_LUM, -6}, {CLARITY, 6}},
       {}, {}},
      {"qv.portrait", false,
       {{CONTRAST, -6}, {MIX_RED_SAT, -5}, {MIX_ORANGE_SAT, -8}, {MIX_ORANGE_LUM, 6}, {TEXTURE, -6}}, {}, {}},
      {"qv.mono", true, {{CONTRAST, 8}}, {}, {}},
      {"qv.film.warm-print", false,
       {{CONTRAST, 6}, {SATURATION, -4}, {MIX_ORANGE_LUM, 4}},
       {{MASTER, 0.04, 0.97}},
       {{HIGHLIGHT_WHEEL, 40, 18, 0}, {SHADOW_WHEEL, 25, 8, 0}}},
      {"qv.film.cool-fade", false,
       {{CONTRAST, -8}, {SATURATION, -10}},
       {{MASTER, 0.07, 0.95}},
       {{SHADOW_WHEEL, 210, 16, 0}, {HIGHLIGHT_WHEEL, 190, 6, 0}}},
      {"qv.film.golden-hour", false,
       {{CURVE_HIGHLIGHTS, -8}, {VIBRANCE, 10}, {MIX_ORANGE_SAT, 8}, {MIX_YELLOW_HUE, -6}},
       {},
       {{HIGHLIGHT_WHEEL, 35, 20, 0}, {GLOBAL_WHEEL, 45, 10, 0}}},
      {"qv.film.faded-slide", false,
       {{CURVE_SHADOWS, 10}, {CONTRAST, 14}, {VIBRANCE, 8}, {SATURATION, 6}},
       {{BLUE, 0.06, 1}, {RED, 0, 0.97}},
       {}},
      {"qv.cine.teal-amber", false,
       {{CONTRAST, 10}, {MIX_ORANGE_SAT, 6}, {MIX_GREEN_HUE, 20}, {MIX_GREEN_SAT, -20}, {MIX_BLUE_HUE, -8}},
       {},
       {{SHADOW_WHEEL, 195, 30, 0}, {HIGHLIGHT_WHEEL, 38, 24, 0}}},
      {"qv.cine.night-blue", false,
       {{CONTRAST, 12}, {SATURATION, -12}, {CURVE_DARKS, -8}},
       {},
       {{SHADOW_WHEEL, 220, 28, -4}, {MIDTONE_WHEEL, 215, 10, 0}}},
      {"qv.cine.desert-heat", false,
       {{CURVE_LIGHTS, 6}, {CONTRAST, 8}, {MIX_AQUA_SAT, -20}, {MIX_BLUE_SAT, -25}},
       {},
       {{GLOBAL_WHEEL, 32, 16, 0}, {HIGHLIGHT_WHEEL, 48, 12, 0}}},
      {"qv.cine.neon-dusk", false,
       {{CONTRAST, 10}, {VIBRANCE, 18}, {MIX_PURPLE_SAT, 12}, {MIX_MAGENTA_SAT, 12}},
       {},
       {{SHADOW_WHEEL, 265, 22, 0}, {HIGHLIGHT_WHEEL, 330, 14, 0}}},
      {"qv.muted.matte-soft", false,
       {{CONTRAST, -12}, {SATURATION, -14}, {CURVE_HIGHLIGHTS, -6}},
       {{MASTER, 0.08, 0.96}},
       {}},
      {"qv.muted.bleached", false, {{CONTRAST, 22}, {SATURATION, -38}, {CURVE_LIGHTS, 6}, {CLARITY, 8}}, {}, {}},
      {"qv.muted.pastel-haze", false,
       {{CONTRAST, -18}, {VIBRANCE, 12}, {SATURATION, -20}},
       {{MASTER, 0.1, 1}},
       {{HIGHLIGHT_WHEEL, 330, 6, 0}, {SHADOW_WHEEL, 200, 6, 0}}},
      {"qv.muted.quiet-green", false,
       {{CONTRAST, -4}, {SATURATION, -8}, {MIX_YELLOW_SAT, -18}, {MIX_GREEN_HUE, -10}, {MIX_GREEN_SAT, -30},
        {MIX_AQUA_SAT, -15}},
       {{MASTER, 0.04, 1}},
       {}},
      {"qv.bw.mono-rich", true,
       {{CONTRAST, 18}, {CURVE_LIGHTS, 6}, {CURVE_DARKS, -8}, {BW_RED, 8}, {BW_ORANGE, 10}, {BW_BLUE, -12}},
       {},
       {}},
      {"qv.bw.red-filter", true,
       {{CONTRAST, 12}, {BW_RED, 40}, {BW_ORANGE, 30}, {BW_YELLOW, 10}, {BW_GREEN, -20}, {BW_AQUA, -30},
        {BW_BLUE, -45}},
       {},
       {}},
      {"qv.bw.soft", true, {{CONTRAST, -14}, {BW_ORANGE, 12}}, {{MASTER, 0.06, 0.97}}, {}},
      {"qv.bw.sepia", true,
       {{CONTRAST, 6}},
       {{MASTER, 0.04, 0.98}},
       {{SHADOW_WHEEL, 28, 18, 0}, {HIGHLIGHT_WHEEL, 45, 14, 0}}},
  };
  return table;
}

const Look* find_look(std::string_view id) {
  for (const Look& look : looks()) {
    if (look.id == id) return &look;
  }
  return nullptr;
}

double clamp_slider(double v) { return std::clamp(v, -100.0, 100.0); }

}  // namespace

bool is_look(std::string_view id) { return find_look(id) != nullptr; }

develop::settings::SettingsView effective(const DevelopSettings& settings) {
  const double x = std::min(settings.profile.amount / 100.0, 2.0);
  const Look* look = find_look(settings.profile.id);
  // Amount 0, a negative amount and a NaN one all leave the photo as it is.
  if (look == nullptr || !(x > 0.0)) return develop::settings::SettingsView(settings);
  DevelopSettings out = settings;
  if (look->bw) out.treatment = Treatment::Bw;
  for (const Add& add : look->adds) {
    double& f = add.field(out);
    f = clamp_slider(f + add.value * x);
  }
  for (const Fade& f : look->fades) fade(f.curve(out), f.lift, f.top, x);
  for (const WheelLook& w : look->wheels) wheel(w.wheel(out), w.hue, w.sat, w.lum, x);
  return develop::settings::SettingsView(std::move(out));
}

void fade(std::vector<geom::Point>& curve, double lift, double top, double x) {
  if (curve.size() < 2) curve = {{0.0, 0.0}, {1.0, 1.0}};
  const double lo = std::clamp(lift * x, 0.0, 0.45);
  const double hi = std::clamp(1.0 - (1.0 - top) * x, 0.55, 1.0);
  for (geom::Point& p : curve) p.y = std::clamp(p.y, 0.0, 1.0) * (hi - lo) + lo;
}

void wheel(Wheel& w, double hue, double sat, double lum, double x) {
  constexpr double RAD = std::numbers::pi / 180.0;
  const double look = sat * x;
  if (w.sat == 0.0) {
    // Nothing to add to: the wheel takes the look's own vector.
    w.hue = hue;
    w.sat = std::clamp(look, 0.0, 100.0);
  } else {
    const double vx = look * std::cos(hue * RAD) + w.sat * std::cos(w.hue * RAD);
    const double vy = look * std::sin(hue * RAD) + w.sat * std::sin(w.hue * RAD);
    const double m = std::hypot(vx, vy);
    if (m > 1e-9) {
      double h = std::fmod(std::atan2(vy, vx) / RAD, 360.0);
      if (h < 0.0) h += 360.0;
      // A tiny negative angle rounds up to 360 when lifted; keep [0, 360).
      w.hue = h < 360.0 ? h : 0.0;
    }
    w.sat = std::clamp(m, 0.0, 100.0);
  }
  w.lum = clamp_slider(w.lum + lum * x);
}

}  // namespace osprane::pipeline::profiles
