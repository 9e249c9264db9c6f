#include "engine/camera_preview/starting_colour.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/format.h"
#include "engine/camera_preview/attempt.h"
#include "engine/camera_preview/colour_fit.h"
#include "engine/camera_preview/dro_off.h"
#include "engine/camera_preview/tone_fit.h"
#include "engine/camera_profiles/camera_profiles.h"
#include "json/codec.h"
#include "pipeline/optics.h"
#include "pipeline/timing.h"
#include "pipeline/tone_json.h"
#include "raw/develop/camera_table.h"
#include "raw/develop/profile_tables.h"
#include "raw/preview.h"

namespace osprane::engine::camera_preview {

namespace starting_impl {

using raw::camera_color::CameraTransform;

struct Start {
  color::Xy white;
  CameraTransform transform;
};

Start start_of(const raw::RawImage& raw) {
  Start s;
  s.white = raw::camera_color::as_shot_white_xy(raw);
  s.transform = raw::camera_color::camera_transform(raw, s.white.x, s.white.y);
  return s;
}

std::string tone_text(const CameraTone& tone) {
  std::string out;
  json::debug(out, tone);
  return out;
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

void dng_trace(const char* text) {
  if (std::getenv("OSPRANE_PROFILE") != nullptr) std::fprintf(stderr, "DNGTONE %s\n", text);
}

std::string format_text(raw::RawFormat f) { return std::string(raw::format_name(f)); }

// The optimiser test of the finishing steps: only a yes lowers the tone.
std::pair<CameraLook, bool> finish_tone(CameraLook look, std::span<const std::uint8_t> bytes) {
  const auto dro = raw::preview::embedded_preview_dynamic_range_optimized(bytes);
  const bool replaced = dro.has_value() && *dro;
  if (replaced) look = with_dro_off_tone(std::move(look));
  return {std::move(look), replaced};
}

// The DNG's own tone as a tone map; the default display map without one.
ToneMap dng_tone_map(const raw::ColorData& colour) {
  if (!colour.tone_curve) return default_tone_map();
  pipeline::tone::Knots knots{};
  for (std::size_t i = 0; i < knots.size(); ++i) {
    const float x = static_cast<float>(std::exp2(12.0 * static_cast<double>(i) / 31.0 - 12.0));
    knots[i] = {x, std::min(colour.tone_curve->eval(x), 0.9995f)};
  }
  const auto tone = CameraTone::from_knots(knots);
  if (!tone) return default_tone_map();
  return camera_tone_map(*tone);
}

// Sensor coordinates of a proxy pixel centre under the raw's orientation,
// and the sensor frame's size.
std::array<double, 4> to_sensor(double x, double y, double w, double h, geom::Orientation o) {
  using geom::Orientation;
  if (o == Orientation::FlipH || o == Orientation::FlipV || o == Orientation::Transpose ||
      o == Orientation::Transverse)
    x = w - x;
  int turns = 0;
  if (o == Orientation::Rotate90 || o == Orientation::Transverse) turns = 1;
  if (o == Orientation::Rotate180 || o == Orientation::FlipV) turns = 2;
  if (o == Orientation::Transpose || o == Orientation::Rotate270) turns = 3;
  double a = w, b = h;
  for (int t = 0; t < turns; ++t) {
    const double nx = b - y, ny = x;
    x = nx;
    y = ny;
    std::swap(a, b);
  }
  return {x, y, a, b};
}

}  // namespace starting_impl

bool preview_fit_format(raw::RawFormat f) {
  using raw::RawFormat;
  switch (f) {
    case RawFormat::Cr2: case RawFormat::Cr3: case RawFormat::Nef: case RawFormat::Nrw: case RawFormat::Arw:
    case RawFormat::Raf: case RawFormat::Orf: case RawFormat::Rw2: case RawFormat::Pef: case RawFormat::Srw:
    case RawFormat::Erf:
      return true;
    default:
      return false;
  }
}

bool black_and_white(const Image& jpeg) {
  const std::size_t n = jpeg.pixels.size();
  if (n < 256) return false;
  std::size_t colourful = 0;
  for (const raster::Rgb& p : jpeg.pixels) {
    const bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    if (!finite || std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 0.002f) ++colourful;
  }
  const std::size_t scaled =
      colourful > std::numeric_limits<std::size_t>::max() / 1000 ? std::numeric_limits<std::size_t>::max() : colourful * 1000;
  return scaled <= n;
}

std::string look_matrix_text(const Mat3& m) {
  std::string out = "[";
  for (int r = 0; r < 3; ++r) {
    out += r ? ", [" : "[";
    for (int c = 0; c < 3; ++c) out += base::format(c ? ", {}" : "{}", m.at(r, c));
    out += "]";
  }
  return out + "]";
}

std::optional<CameraLook> fit_partial_on(const Image& raw, const Image& jpeg) {
  for (int variant = 0; variant < 2; ++variant) {
    const bool edges = variant == 1;
    const auto lists = collect_pairs(raw, jpeg, edges, false, 0.005f, 3.0f);
    if (!lists) continue;
    const double rho = rank_correlation(lists->strict);
    if (rho < 0.5) {
      if (pipeline::profiling())
        std::fprintf(stderr, "[profile] camera look partial: luminance rank correlation %.3f, not the same picture\n",
                     rho);
      continue;
    }
    const std::size_t n = lists->strict.size();
    std::size_t spread = 0;
    for (const ColourPair& p : lists->strict)
      if (std::max({p.jpeg[0], p.jpeg[1], p.jpeg[2]}) - std::min({p.jpeg[0], p.jpeg[1], p.jpeg[2]}) > 0.05) ++spread;
    Mat3 d = Mat3::identity();
    if (spread >= n / 20) {
      if (const auto m = fit_matrix(lists->strict)) {
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) d.at(r, c) = (m->at(r, c) + (r == c ? 1.0 : 0.0)) / 2.0;
      }
    }
    const Render render = [&d](const Triple& c) {
      const double y = luma(times(d, c));
      return Triple{y, y, y};
    };
    auto tone = fit_tone_with_shadows(ToneFit::Quantile, lists->strict, raw, jpeg, edges, 3.0f, render);
    if (!tone) continue;
    CameraLook look{d, std::nullopt, *tone};
    if (auto chroma = fit_chroma(lists->all, look)) look.tone = *chroma;
    const ToneMap map = camera_tone_map(look.tone);
    double a = 0, b = 0, c = 0, e = 0;
    std::uint32_t k = 0;
    auto g = [](double x) { return std::pow(std::max(x, 0.0), 1.0 / 2.2); };
    for (std::size_t i = 0; i < n; i += 3) {
      const ColourPair& p = lists->strict[i];
      const Triple base = displayed(p.raw, default_tone_map());
      const Triple fitted = displayed(times(d, p.raw), map);
      for (int ch = 0; ch < 3; ++ch) {
        a += (base[ch] - p.jpeg[ch]) * (base[ch] - p.jpeg[ch]);
        b += (g(base[ch]) - g(p.jpeg[ch])) * (g(base[ch]) - g(p.jpeg[ch]));
        c += (fitted[ch] - p.jpeg[ch]) * (fitted[ch] - p.jpeg[ch]);
        e += (g(fitted[ch]) - g(p.jpeg[ch])) * (g(fitted[ch]) - g(p.jpeg[ch]));
      }
      k += 3;
    }
    if (pipeline::profiling()) {
      bool chroma_set = false;
      for (float v : look.tone.chroma()) chroma_set = chroma_set || v != 1.0f;
      const double kk = std::max<double>(k, 1.0);
      std::fprintf(stderr, "[profile] camera look partial (tone%s%s) holdout RMS %.5f -> %.5f (%u channels%s)\n",
                   chroma_set ? ", chroma" : "", d == Mat3::identity() ? "" : ", damped matrix", std::sqrt(a / kk),
                   std::sqrt(c / kk), k, edges ? ", away from edges" : "");
    }
    if (k > 0 && c < 0.7 * a && e < 0.7 * b && std::isfinite(c) && std::isfinite(e)) return look;
  }
  return std::nullopt;
}

std::optional<CameraLook> fit_dng_tone(raw::RawImage& raw, const raw::camera_color::CameraTransform& transform,
                                       color::Xy white, const PreviewSource& preview,
                                       const std::optional<develop::settings::EmbeddedLens>& embedded) {
  using namespace starting_impl;
  if (raw.format != raw::RawFormat::Dng || transform.generic) return std::nullopt;
  if (raw.color.tone_curve) {
    for (int i = 0; i <= 32; ++i) {
      const float x = i == 32 ? 1.0f : static_cast<float>(i) / 32.0f;
      if (!(std::abs(raw.color.tone_curve->eval(x) - x) < 0.005f)) return std::nullopt;
    }
  }
  if (raw.color.hue_sat_map1 || raw.color.hue_sat_map2 || raw.color.look_table) return std::nullopt;
  auto p = proxies(raw, preview, transform, kProxySize, 0.9, std::nullopt);
  if (!p) {
    dng_trace("refused preview");
    return std::nullopt;
  }
  const double weight = raw::camera_color::illuminant_weight(raw.color, white.x, white.y);
  if (auto tables = raw::profile::ProfileTables::make(raw.color, weight))
    render_through_profile(p->raw, *tables, static_cast<float>(std::exp2(transform.baseline_exposure)));
  if (embedded && embedded->vignette) {
    const auto& v = *embedded->vignette;
    const double w = static_cast<double>(p->raw.width), h = static_cast<double>(p->raw.height);
    for (std::size_t y = 0; y < p->raw.height; ++y)
      for (std::size_t x = 0; x < p->raw.width; ++x) {
        const auto s = to_sensor(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5, w, h, raw.orientation);
        const auto gain = static_cast<float>(pipeline::optics::embedded_vignette_gain(v, s[0], s[1], s[2], s[3]));
        for (float& c : p->raw.pixels[y * p->raw.width + x]) c *= gain;
      }
  }
  if (p->raw.width != p->jpeg.width || p->raw.height != p->jpeg.height) {
    dng_trace("refused preview");
    return std::nullopt;
  }
  if (!structure_agrees(p->raw, p->jpeg)) {
    dng_trace("refused structure");
    return std::nullopt;
  }
  const auto unclipped = without_clipped(p->raw, p->clipped);
  const Image& fit_proxy = unclipped ? *unclipped : p->raw;
  const std::optional<PriorLook> identity = PriorLook{};
  std::optional<CameraLook> look;
  for (std::uint32_t word : {kKeepLook | kIncludeDark, kKeepLook | kIncludeDark | kAwayFromEdges,
                             kKeepLook | kIncludeDark | kConditionalMedian,
                             kKeepLook | kIncludeDark | kAwayFromEdges | kConditionalMedian}) {
    look = fit_attempt(fit_proxy, p->jpeg, identity, AttemptOptions{word});
    if (look) break;
  }
  if (!look) {
    dng_trace("refused fit");
    return std::nullopt;
  }
  std::size_t white_count = 0;
  for (const raster::Rgb& c : p->jpeg.pixels)
    if (luma_f(c) >= 0.98f) ++white_count;
  const double s = static_cast<double>(white_count) / static_cast<double>(std::max<std::size_t>(p->jpeg.pixels.size(), 1));
  const double a = clips_more(std::span<const raster::Rgb>(p->raw.pixels.data(), p->raw.pixels.size()),
                              camera_tone_map(look->tone));
  const double d = clips_more(std::span<const raster::Rgb>(p->raw.pixels.data(), p->raw.pixels.size()),
                              dng_tone_map(raw.color));
  if (a > std::max(d, s) + 0.001) {
    dng_trace("refused clip");
    return std::nullopt;
  }
  dng_trace("accepted");
  return CameraLook{Mat3::identity(), std::nullopt, look->tone};
}

StartingColour starting_colour(raw::RawImage& raw, std::span<const std::uint8_t> bytes,
                               const std::optional<LensGeometry>& lens,
                               const std::optional<develop::settings::EmbeddedLens>& embedded,
                               const PreviewSource& preview_in) {
  using namespace starting_impl;
  const PreviewSource preview = preview_in ? preview_in : embedded_preview_of(bytes);
  const Start start = start_of(raw);
  Start current = start;
  bool bw = false;
  bool to_spectral = false;

  auto dng_route = [&]() -> StartingColour {
    auto look = fit_dng_tone(raw, current.transform, current.white, preview, embedded);
    return {current.white, current.transform, std::move(look)};
  };

  if (!start.transform.generic) return dng_route();
  if (!preview_fit_format(raw.format)) {
    to_spectral = true;
  } else if (auto p = proxies(raw, preview, start.transform, kProxySize, 0.0, lens); !p) {
    to_spectral = true;
  } else {
    bw = black_and_white(p->jpeg);
    camera_profiles::Shared stored;
    if (raw.metadata.model) stored = camera_profiles::get(*raw.metadata.model);
    std::optional<PriorLook> prior;
    if (stored) {
      if (const auto inv = inverse3(start.transform.matrix)) {
        Mat3 m;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) m.at(r, c) = stored->matrix[r][c];
        prior = PriorLook{Mat3::mul(m, *inv), stored->hue_sat};
      }
    }
    const auto unclipped = without_clipped(p->raw, p->clipped);
    std::optional<CameraLook> look;
    if (auto found = search_ordered(p->raw, p->jpeg, prior)) {
      look = std::move(found->first);
      if (unclipped) {
        if (auto refit = fit_attempt(*unclipped, p->jpeg, prior, found->second)) {
          look = std::move(refit);
        } else if (pipeline::profiling()) {
          std::fprintf(stderr,
                       "[profile] camera look: no fit without the clipped pixels on the accepted attempt, keeping "
                       "the fit on all pixels\n");
        }
      }
    }
    if (!look && unclipped) {
      if (auto found = search_ordered(*unclipped, p->jpeg, prior)) look = std::move(found->first);
    }
    const Image& base_proxy = unclipped ? *unclipped : p->raw;
    if (!look) look = fit_partial_on(base_proxy, p->jpeg);
    if (!look && prior && bw) look = fit_tone_only(base_proxy, p->jpeg, prior);
    if (look) {
      auto [finished, replaced] = finish_tone(std::move(*look), bytes);
      if (pipeline::profiling()) {
        std::fprintf(stderr,
                     "[profile] %s camera look: %s, %s, hue/sat table %s, camera profile available %s, DRO tone "
                     "replaced %s\n",
                     format_text(raw.format).c_str(), look_matrix_text(finished.matrix).c_str(),
                     tone_text(finished.tone).c_str(), yes_no(finished.hue_sat.has_value()), yes_no(stored != nullptr),
                     yes_no(replaced));
      }
      return {start.white, start.transform, std::move(finished)};
    }
    to_spectral = true;
  }

  // Spectral route.
  if (to_spectral && raw.metadata.model) {
    std::optional<std::string_view> make;
    if (raw.metadata.make) make = *raw.metadata.make;
    if (const auto* row = raw::camera_table::find(make, *raw.metadata.model)) {
      if (row->fill(raw.color)) {
        if (pipeline::profiling())
          std::fprintf(stderr, "[profile] %s camera colour from spectral sensitivities: %s %s\n",
                       format_text(raw.format).c_str(), std::string(row->make).c_str(),
                       std::string(row->model).c_str());
        current = start_of(raw);
      }
    }
  }
  if (bw) {
    if (auto p = proxies(raw, preview, current.transform, kProxySize, 0.0, lens); p && black_and_white(p->jpeg)) {
      const auto unclipped = without_clipped(p->raw, p->clipped);
      if (auto look = fit_tone_only(unclipped ? *unclipped : p->raw, p->jpeg, std::nullopt)) {
        auto [finished, replaced] = finish_tone(std::move(*look), bytes);
        if (pipeline::profiling()) {
          std::fprintf(stderr,
                       "[profile] %s camera look from a black-and-white JPEG: tone %s, %s colour, DRO tone "
                       "replaced %s\n",
                       format_text(raw.format).c_str(), tone_text(finished.tone).c_str(),
                       current.transform.generic ? "fallback" : "spectral", yes_no(replaced));
        }
        return {current.white, current.transform, std::move(finished)};
      }
    }
  }
  return dng_route();
}

}  // namespace osprane::engine::camera_preview
