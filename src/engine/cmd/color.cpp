// Point colour samples and targeted adjustment: the colour under a point of
// the active photo, measured on a small render with some stages
// neutralised, picked as a point-colour sample or used to nudge the mixer,
// black-and-white mix or tone-curve controls that govern it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "color/perceptual.h"
#include "color/spaces.h"
#include "color/spline.h"
#include "develop/controls.h"
#include "engine/cmd/internal/looks_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/media.h"
#include "engine/session.h"
#include "pipeline/colorops.h"
#include "pipeline/plan.h"
#include "pipeline/render.h"

namespace osprane::engine::cmd::point_colour {

namespace {

using develop::settings::DevelopSettings;

// The probe renders no larger than this, whatever the photo's size.
constexpr std::uint64_t kProbeEdge = 384;
constexpr std::size_t kMaxPointColors = 8;
constexpr std::array<std::string_view, 8> kBandNames = {"red",  "orange", "yellow", "green",
                                                        "aqua", "blue",   "purple", "magenta"};

using Neutralise = std::function<void(DevelopSettings&)>;

// Colour, vibrance, grading, vignette, grain and the tone curve out of the
// way of a point-colour pick.
void neutral_for_pick(DevelopSettings& s) {
  s.point_colors.clear();
  s.treatment = develop::settings::Treatment::Color;
  s.color.vibrance = 0.0;
  s.color.saturation = 0.0;
  s.grading = {};  // wheels 0, blending 50, balance 0
  s.vignette.amount = 0.0;
  s.grain.amount = 0.0;
  s.curve = {};
}

void neutral_for_mixer(DevelopSettings& s) {
  neutral_for_pick(s);
  s.mixer = {};
  s.bw_mix = {};
}

void neutral_for_curve(DevelopSettings& s) {
  const double refine = s.curve.refine_saturation;
  s.curve = {};
  s.curve.refine_saturation = refine;
  s.grain.amount = 0.0;
}

}  // namespace

// The mean display colour (0..1) of the 3 × 3 pixels around the point on a
// small render of the active photo with its stored settings neutralised.
std::expected<std::array<float, 3>, EngineError> probe(Session& session, double x, double y,
                                                       const Neutralise& neutralise) {
  auto id = session.active();
  if (!id) return std::unexpected(bad("", "no active photo"));
  auto photo = session.catalog.photo(*id);
  if (!photo) return std::unexpected(bad("", "no such photo"));
  auto decoded = media::load_source(session.media->source_ref_with(*photo, media::LEVEL_THUMB, true));
  if (!decoded) return std::unexpected(bad("", std::move(decoded.error())));
  if (!decoded->image) return std::unexpected(bad("", "the photo has no picture to measure"));
  const pipeline::SourceInfo info = session.media->source_facts(*id, decoded->info_or(media::source_info(*photo)));
  DevelopSettings settings = photo->develop ? *photo->develop : DevelopSettings{};
  neutralise(settings);

  pipeline::RenderRequest request;
  request.width = kProbeEdge;
  request.height = kProbeEdge;
  request.kind = pipeline::RenderKind::Rgba8;
  const auto plan = pipeline::plan(*decoded->image, info, settings, request);
  const auto to_out = plan.frame.norm_to_out(plan.width, plan.height);
  const auto at = geom::Affine::apply(to_out, {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)});
  const auto rendered = pipeline::render(*decoded->image, info, settings, request);
  const auto& image = rendered.image;
  if (image.width == 0 || image.height == 0) return std::unexpected(bad("", "the photo rendered empty"));

  const auto cx = static_cast<long long>(std::floor(at.x));
  const auto cy = static_cast<long long>(std::floor(at.y));
  std::array<float, 3> sum{0.0f, 0.0f, 0.0f};
  for (long long dy = -1; dy <= 1; ++dy) {
    for (long long dx = -1; dx <= 1; ++dx) {
      const auto px = static_cast<std::size_t>(std::clamp<long long>(cx + dx, 0, static_cast<long long>(image.width) - 1));
      const auto py = static_cast<std::size_t>(std::clamp<long long>(cy + dy, 0, static_cast<long long>(image.height) - 1));
      const auto& p = image.at(px, py);
      for (int c = 0; c < 3; ++c) sum[c] += static_cast<float>(p[c]) / 255.0f;
    }
  }
  for (auto& c : sum) c /= 9.0f;
  return sum;
}

// Display-encoded sRGB to OkLCh (L, C, hue in radians) in single precision.
std::array<float, 3> encoded_to_oklch(const std::array<float, 3>& rgb) {
  std::array<float, 3> linear;
  for (int c = 0; c < 3; ++c) {
    const float v = rgb[c];
    linear[c] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  }
  static const osprane::color::Mat3 to_working = osprane::color::SRGB.to_space(osprane::color::REC2020);
  const auto working = to_working.apply_f32(linear);
  const auto& m = osprane::color::mats();
  auto lms = osprane::color::apply_float(m.to_lms, working);
  for (auto& v : lms) v = std::cbrt(v);
  const auto lab = osprane::color::apply_float(m.to_lab, lms);
  return {lab[0], std::hypot(lab[1], lab[2]), std::atan2(lab[2], lab[1])};
}

// Adds `amount` to a control and records its clamped new value (null for
// an id that names no control).
void nudge(std::map<std::string, json::Value>& changes, DevelopSettings& settings, const std::string& id,
           double amount) {
  const double current = develop::controls::get(settings, id).value_or(0.0);
  develop::controls::set(settings, id, current + amount);
  auto after = develop::controls::get(settings, id);
  changes[id] = after ? json::Value(*after) : json::Value();
}

namespace {

CommandResult point_color_pick_command(Session& session, const json::Value& params) {
  auto x = f64_req(params, "x", "");
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = f64_req(params, "y", "");
  if (!y) return std::unexpected(std::move(y.error()));
  auto active = looks_active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  auto& [photo, settings] = *active;
  if (settings.point_colors.size() >= kMaxPointColors) {
    return std::unexpected(bad("", "at most " + std::to_string(kMaxPointColors) + " point colours"));
  }
  auto mean = probe(session, *x, *y, neutral_for_pick);
  if (!mean) return std::unexpected(std::move(mean.error()));
  const auto lch = encoded_to_oklch(*mean);
  double hue = std::fmod(static_cast<double>(lch[2]) * 57.29577951308232, 360.0);
  if (hue < 0) hue += 360.0;
  develop::settings::PointColor sample;
  sample.lum = lch[0];
  sample.chroma = lch[1];
  sample.hue = hue;
  sample.hue_shift = sample.sat_shift = sample.lum_shift = sample.variance = 0.0;
  sample.range = sample.hue_range = sample.sat_range = sample.lum_range = 50.0;
  const auto index = settings.point_colors.size();
  settings.point_colors.push_back(sample);
  if (auto stored = session.set_develop(photo, std::move(settings), "Point Color"); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  json::Value out = json::Value::object();
  out.insert("index", static_cast<std::uint64_t>(index));
  out.insert("lum", sample.lum);
  out.insert("chroma", sample.chroma);
  out.insert("hue", sample.hue);
  return out;
}

CommandResult point_color_delete_command(Session& session, const json::Value& params) {
  auto index = index_req(params, "index", "");
  if (!index) return std::unexpected(std::move(index.error()));
  auto active = looks_active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  auto& [photo, settings] = *active;
  if (*index >= settings.point_colors.size()) return std::unexpected(bad("", "no such sample"));
  settings.point_colors.erase(settings.point_colors.begin() + static_cast<std::ptrdiff_t>(*index));
  if (auto stored = session.set_develop(photo, std::move(settings), "Delete Point Color"); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return json::Value();
}

std::vector<geom::Point>& targeted_list(develop::settings::ToneCurve& curve, std::string_view channel) {
  if (channel == "red") return curve.red;
  if (channel == "green") return curve.green;
  if (channel == "blue") return curve.blue;
  return curve.master;
}

CommandResult targeted_command(Session& session, const json::Value& params) {
  auto x = f64_req(params, "x", "");
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = f64_req(params, "y", "");
  if (!y) return std::unexpected(std::move(y.error()));
  auto delta = f64_req(params, "delta", "");
  if (!delta) return std::unexpected(std::move(delta.error()));
  const std::string target = str_param(params, "target").value_or("curve");
  const std::string channel = str_param(params, "channel").value_or("parametric");
  auto active = looks_active_settings(session);
  if (!active) return std::unexpected(std::move(active.error()));
  auto& [photo, settings] = *active;
  std::map<std::string, json::Value> changes;
  std::string label;

  if (target == "hue" || target == "sat" || target == "lum") {
    auto mean = probe(session, *x, *y, neutral_for_mixer);
    if (!mean) return std::unexpected(std::move(mean.error()));
    const auto weights = pipeline::colorops::band_weights(encoded_to_oklch(*mean)[2]);
    float largest = 0.0f;
    for (float w : weights) largest = std::max(largest, w);
    largest = std::max(largest, 0.000001f);
    const bool bw =
        settings.treatment == develop::settings::Treatment::Bw || settings.profile.id == "qv.mono";
    label = bw ? "B&W Mix" : "Color Mixer";
    for (std::size_t band = 0; band < kBandNames.size(); ++band) {
      const double r = weights[band] / largest;
      if (r < 0.05) continue;
      const std::string id = bw ? "bw." + std::string(kBandNames[band])
                                : "mixer." + std::string(kBandNames[band]) + "." + target;
      nudge(changes, settings, id, r * *delta);
    }
  } else if (target == "curve") {
    auto mean = probe(session, *x, *y, neutral_for_curve);
    if (!mean) return std::unexpected(std::move(mean.error()));
    const double r = (*mean)[0], g = (*mean)[1], b = (*mean)[2];
    label = "Tone Curve";
    if (channel == "parametric") {
      const double q = (0.2126 * r + 0.7152 * g + 0.0722 * b) * 100.0;
      const auto& c = settings.curve;
      const char* id = q < c.split_shadows ? "curve.shadows"
                       : q < c.split_mid   ? "curve.darks"
                       : q < c.split_highlights ? "curve.lights"
                                                : "curve.highlights";
      nudge(changes, settings, id, *delta);
    } else {
      const double v = channel == "red" ? r : channel == "green" ? g : channel == "blue" ? b
                                                                   : 0.2126 * r + 0.7152 * g + 0.0722 * b;
      auto& list = targeted_list(settings.curve, channel);
      if (list.empty()) list = {{0.0, 0.0}, {1.0, 1.0}};
      std::vector<osprane::color::MonotoneCurve::Point> knots;
      for (const auto& p : list) knots.emplace_back(p.x, p.y);
      const osprane::color::MonotoneCurve curve(knots);
      const double d = *delta / 255.0;
      auto near = std::find_if(list.begin(), list.end(), [&](const auto& p) { return std::abs(p.x - v) < 0.03; });
      if (near != list.end()) {
        near->y = std::clamp(near->y + d, 0.0, 1.0);
      } else {
        auto after = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.x > v; });
        list.insert(after, geom::Point{v, std::clamp(curve.eval(v) + d, 0.0, 1.0)});
      }
      json::Value pairs = json::Value::array();
      for (const auto& p : list) {
        json::Value pair = json::Value::array();
        pair.push_back(p.x);
        pair.push_back(p.y);
        pairs.push_back(std::move(pair));
      }
      changes["curve." + channel] = std::move(pairs);
    }
  } else {
    return std::unexpected(bad("", "target must be curve, hue, sat or lum"));
  }
  if (auto stored = session.set_develop(photo, std::move(settings), label); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  json::Value out = json::Value::object();
  for (auto& [id, value] : changes) out.insert(id, std::move(value));
  return out;
}

}  // namespace

}  // namespace osprane::engine::cmd::point_colour

namespace osprane::engine::cmd {

void bind_color(Binder& binder) {
  using namespace point_colour;
  binder.bind("pointColor.pick", point_color_pick_command);
  binder.bind("develop.targeted", targeted_command);
  binder.bind("pointColor.delete", point_color_delete_command);
}

}  // namespace osprane::engine::cmd
