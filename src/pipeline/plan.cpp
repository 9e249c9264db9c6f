#include "pipeline/plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/format.h"
#include "base/hash.h"
#include "base/numbers.h"
#include "develop/settings_json.h"
#include "json/codec.h"
#include "pipeline/prepare.h"
#include "pipeline/profiles.h"
#include "pipeline/source.h"
#include "pipeline/spots.h"
#include "pipeline/analysis/upright.h"
#include "pipeline/visualize.h"

namespace osprane::pipeline {

using develop::settings::DevelopSettings;
using develop::settings::SettingsView;
using raster::Image;
using raster::Rgb;

namespace {

// Window renders estimate the whole frame's airlight at most this long.
constexpr double kAirlightSide = 384.0;

// The byte encoding the stage keys hash.
class KeyBytes {
 public:
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void f32(float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  }
  void boolean(bool v) { bytes_.push_back(v ? '\x01' : '\x00'); }
  void text(std::string_view v) {
    bytes_.append(v);
    bytes_.push_back('\xff');
  }
  template <std::size_t N>
  void f64_array(const std::array<double, N>& values) {
    u64(N);
    for (double v : values) f64(v);
  }
  std::string take() && { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Every field of the red-eye terms, numbers in round-trip form. The text
// keeps its first spelling so that keys made before stay the same.
std::string eyes_text(const std::vector<redeye::EyeCorrection>& eyes) {
  std::string out = "[";
  for (const auto& e : eyes) {
    if (out.size() > 1) out += ", ";
    out += base::format("EyeK {{ cx: {}, cy: {}, r: {}, darken: {}, pet: {}, catchlight: ", e.cx, e.cy, e.r, e.darken,
                        e.pet);
    out += e.catchlight ? base::format("Some(Catchlight {{ x: {}, y: {}, r: {} }})", e.catchlight->x,
                                       e.catchlight->y, e.catchlight->r)
                        : std::string("None");
    out += " }";
  }
  return out + "]";
}

bool needs_airlight(const DevelopSettings& s) {
  if (!s.section_enabled("effects")) return false;
  if (s.effects.dehaze != 0.0) return true;
  return std::any_of(s.masks.begin(), s.masks.end(), [](const auto& m) { return m.adjust.dehaze != 0.0; });
}

// Narrows the frame to the read window r of a w × h output.
void narrow_frame(geometry::Frame& f, const PixelWindow& r, std::uint64_t w, std::uint64_t h) {
  f.view = geometry::ViewWindow{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(w),
                                static_cast<double>(h)};
  const auto narrow = [](double& lo, double& hi, std::uint64_t start, std::uint64_t len, std::uint64_t full,
                         bool flipped) {
    double u0 = static_cast<double>(start) / static_cast<double>(full);
    double u1 = static_cast<double>(start + len) / static_cast<double>(full);
    if (flipped) {
      const double a = 1.0 - u1, b = 1.0 - u0;
      u0 = a;
      u1 = b;
    }
    const double a = lo, span = hi - lo;
    lo = a + u0 * span;
    hi = a + u1 * span;
  };
  narrow(f.crop.rect.x0, f.crop.rect.x1, r.x, r.width, w, f.flip_h);
  narrow(f.crop.rect.y0, f.crop.rect.y1, r.y, r.height, h, f.flip_v);
}

}  // namespace

std::array<double, 2> native_size(const geometry::Frame& frame, bool at_least_one) {
  const auto& r = frame.crop.rect;
  double w = frame.ow * (r.x1 - r.x0), h = frame.oh * (r.y1 - r.y0);
  if (at_least_one) {
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
  }
  return {w, h};
}

std::array<std::uint64_t, 2> fitted_size(std::uint64_t width, std::uint64_t height, double aspect, double slack) {
  std::uint64_t w = std::max<std::uint64_t>(width, 1), h = std::max<std::uint64_t>(height, 1);
  const double wd = static_cast<double>(w), hd = static_cast<double>(h);
  const double extra = std::isfinite(slack) && slack > 0.0 ? slack : 0.0;
  const double tw = 0.5 + wd * extra, th = 0.5 + hd * extra;
  if (hd + th < (wd - tw) / aspect || (wd + tw) / aspect < hd - th) {
    if (wd / hd > aspect) {
      w = std::max<std::uint64_t>(base::round_to<std::uint64_t>(aspect * hd), 1);
    } else {
      h = std::max<std::uint64_t>(base::round_to<std::uint64_t>(wd / aspect), 1);
    }
  }
  return {w, h};
}

std::string sample_key_input(const geometry::Frame& frame, std::uint64_t width, std::uint64_t height) {
  KeyBytes k;
  k.text(frame.debug_text());
  k.u64(width);
  k.u64(height);
  return std::move(k).take();
}

std::string lin_key_input(std::uint64_t sample_key, const std::array<double, 4>& white_balance,
                          const DevelopSettings& settings, const std::vector<redeye::EyeCorrection>& eyes, bool local_tone,
                          std::uint64_t long_side) {
  KeyBytes k;
  k.u64(sample_key);
  k.f64_array(white_balance);
  k.text(json::debug_text(settings.spots));
  k.text(eyes_text(eyes));
  k.text(json::debug_text(settings.optics));
  k.boolean(local_tone);
  k.u64(long_side);
  return std::move(k).take();
}

std::string nr_key_input(std::uint64_t lin_key, const develop::settings::Detail& d, float detail_scale) {
  KeyBytes k;
  k.u64(lin_key);
  k.f64_array(std::array<double, 5>{d.nr_luminance, d.nr_detail, d.nr_color, d.nr_color_detail, d.nr_color_smoothness});
  k.f32(detail_scale);
  return std::move(k).take();
}

std::uint64_t stage_key(const std::string& input) { return base::siphash13(0, 0, input); }

std::array<double, 4> key_white_balance(const SourceInfo& info, const DevelopSettings& settings) {
  const color::TempTint wb = white_balance::effective_wb(wb_source(info), settings);
  return {wb.temperature, wb.tint, info.as_shot.temperature, info.as_shot.tint};
}

Plan plan(const Image<Rgb>& source, const SourceInfo& info, const DevelopSettings& settings,
          const RenderRequest& request) {
  const auto* lens = lens_of(info);
  // 1–3: look, upright, overlay adjustments. A view that changed nothing
  // keeps borrowing what it was given, so the chain never dangles.
  SettingsView s = profiles::effective(settings);
  {
    SettingsView up = upright::resolve(source, lens, *s);
    if (up.is_copy()) s = std::move(up);
  }
  visualize::adjust_settings(request.overlay, s);

  // 4: spot sources, for window renders only.
  if (request.window &&
      std::any_of(s->spots.begin(), s->spots.end(), [](const auto& spot) { return !spot.source_offset; })) {
    DevelopSettings owned = *s;
    for (auto& spot : owned.spots) {
      if (!spot.source_offset) spot.source_offset = spots::pick_source(source, lens, *s, spot, std::nullopt);
    }
    s = SettingsView(std::move(owned));
  }

  // 5–6: frame and automatic lateral CA.
  geometry::Frame f = geometry::frame_for(source, lens, *s, request.apply_crop);

  // 7–9: native size, fitted size, scale.
  const auto [native_w, native_h] = native_size(f, true);
  // A source decoded at a reduced size has whole-pixel sides, so its aspect
  // ratio is off the photo's by up to half a pixel on each side; a box sized
  // from the full photo must still be kept as asked.
  double slack = 0.0;
  if (info.full_long_side && *info.full_long_side > std::max(source.width, source.height) && source.width > 0 &&
      source.height > 0)
    slack = 0.5 / static_cast<double>(source.width) + 0.5 / static_cast<double>(source.height);
  const auto [w, h] = fitted_size(request.width, request.height, native_w / native_h, slack);
  const double long_frame = std::isnan(f.oh) ? f.ow : std::max(f.ow, f.oh);
  const double scale = long_frame * static_cast<double>(w) / native_w;

  Plan p{f, std::nullopt, std::move(s), {}, std::nullopt, w, h, scale, 1, 0, 0, 0, nullptr, 1.0f};
  const DevelopSettings& s2 = *p.settings;

  // 10: window.
  if (request.window) {
    const PixelWindow v = PixelWindow::clamped(*request.window, w, h);
    if (needs_airlight(s2)) {
      const double t = std::min(kAirlightSide / static_cast<double>(std::max(w, h)), 1.0);
      const auto pw = std::max<std::size_t>(base::round_to<std::size_t>(t * static_cast<double>(w)), 1);
      const auto ph = std::max<std::size_t>(base::round_to<std::size_t>(t * static_cast<double>(h)), 1);
      p.airlight = prepare::frame_airlight(source, wb_source(info), s2, p.frame, pw, ph);
    }
    PixelWindow r = v;
    if (request.kind == RenderKind::Rgba8) {
      r = spots::window_for_reads_checked(s2, p.frame, w, h, v, scale).value_or(v);
    }
    if (r != v) p.crop = PixelWindow{v.x - r.x, v.y - r.y, v.width, v.height};
    narrow_frame(p.frame, r, w, h);
    p.width = r.width;
    p.height = r.height;
  }

  // 11: long side and detail scale.
  std::uint64_t long_side = std::max<std::uint64_t>(source.width, source.height);
  if (info.full_long_side) long_side = std::max(long_side, *info.full_long_side);
  p.long_side = std::max<std::uint64_t>(long_side, 1);
  const double ds = scale / static_cast<double>(p.long_side);
  p.detail_scale = std::isfinite(ds) ? static_cast<float>(std::clamp(ds, 0.0, 1.0)) : 1.0f;

  // 12: sample key.
  p.sample_key = stage_key(sample_key_input(p.frame, p.width, p.height));

  // 14: red-eye terms.
  if (!s2.red_eye.empty()) {
    const geom::Affine m = p.frame.norm_to_out(p.width, p.height);
    p.eyes = redeye::resolve(source, s2.orientation, s2.red_eye, m, scale, p.frame.ow, p.frame.oh);
  }

  // 13, 15: the linear and noise-reduction keys.
  p.lin_key = stage_key(lin_key_input(p.sample_key, key_white_balance(info, s2), s2, p.eyes,
                                      local_tone_in_force(s2, info), p.long_side));
  p.nr_key = stage_key(nr_key_input(p.lin_key, s2.detail, p.detail_scale));
  p.mattes = info.mattes;
  return p;
}

}  // namespace osprane::pipeline
