#include "pipeline/render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "color/perceptual.h"
#include "pipeline/finish.h"
#include "pipeline/local_tone.h"
#include "pipeline/masks.h"
#include "pipeline/noise_reduction.h"
#include "pipeline/defringe.h"
#include "pipeline/prepare.h"
#include "pipeline/source.h"
#include "pipeline/spots.h"
#include "pipeline/timing.h"
#include "pipeline/visualize.h"
#include "pipeline/white_balance.h"
#include "raster/crop.h"

namespace osprane::pipeline {

using develop::settings::DevelopSettings;
using develop::settings::SettingsView;
using raster::Image;
using raster::Rgb;
using raster::Rgba8;

namespace {

// The HDR histogram renders at most this long.
constexpr double kHdrHistogramSide = 384.0;
// Stops above SDR white the HDR histogram spans.
constexpr float kHdrHistogramStops = 5.0f;

SettingsView rendition(const DevelopSettings& effective, const RenderRequest& request) {
  if (request.kind == RenderKind::FloatHdr) return SettingsView(effective);
  return effective.sdr_rendition();
}

// The linear steps after sampling: camera local tone, white balance,
// defringe, spots and red eye.
void linear_steps(Image<Rgb>& image, const SourceInfo& info, const Plan& p) {
  const DevelopSettings& s = *p.settings;
  local_tone::apply(image, info.local_tone.get(), info.is_raw, s, p.frame);
  white_balance::wb_gain(image, white_balance::wb_matrix_for(wb_source(info), s), 1.0f);
  defringe::defringe(image, s, p.scale / 4000.0);
  spots::apply(image, s.spots, p.frame, p.scale);
  if (!p.eyes.empty()) redeye::apply(image, p.eyes);
}

Image<Rgba8> crop_to(const Image<Rgba8>& image, const PixelWindow& w) {
  return raster::crop(image, w.x, w.y, w.width, w.height);
}

masks::MaskInputs mask_inputs(const Plan& p, const Prepared& prepared) {
  return masks::MaskInputs{p.frame,
                           prepared.image->width,
                           prepared.image->height,
                           *prepared.image,
                           static_cast<float>(p.settings->light.exposure),
                           *prepared.log_l,
                           p.mattes.get()};
}

// The alpha of a shown mask: the prepared one when the render evaluated it,
// else evaluated now.
visualize::Alpha mask_alpha(const develop::settings::Mask& mask, const Plan& p, const Prepared& prepared) {
  for (const auto& e : prepared.masks)
    if (e.id == mask.id) return e.alpha;
  return masks::evaluate_one(mask, mask_inputs(p, prepared));
}

Rendered render_impl(bool cached, const Image<Rgb>& source, const SharedImage* shared, const SourceInfo& info,
                     const DevelopSettings& settings, const RenderRequest& request, StageCache* cache) {
  const SettingsView e = settings.effective();
  const SettingsView s = rendition(*e, request);
  StageClock clock;
  const bool use_cache = cached && cache != nullptr && shared != nullptr;

  const Plan p = plan(source, info, *s, request);

  std::optional<CacheHit> hit;
  if (use_cache) hit = cache->lookup(p.sample_key, *shared);

  SharedImage linear;
  if (hit) {
    linear = hit->linear;
  } else {
    linear = std::make_shared<const Image<Rgb>>(p.frame.sample(source, p.width, p.height));
  }
  clock.lap("sample");

  SharedImage nr;
  if (hit && hit->nr && hit->nr_key == p.nr_key) {
    nr = hit->nr;
  } else {
    Image<Rgb> work = *linear;
    linear_steps(work, info, p);
    noise_reduction::apply_nr(work, noise_reduction::nr_params(*p.settings, p.detail_scale));
    nr = std::make_shared<const Image<Rgb>>(std::move(work));
  }
  clock.lap("wb/spots/nr");

  prepare::Planes planes = prepare::Planes::fresh(p.nr_key, p.lin_key);
  if (hit) {
    if (hit->planes.nr_key == p.nr_key) {
      planes = std::move(hit->planes);
    } else if (!request.exact && hit->planes.pre_nr_key == p.lin_key) {
      planes = std::move(hit->planes).for_other_nr();
      planes.nr_key = p.nr_key;
    }
  }
  Prepared prepared = prepare::prepare(nr, *p.settings, p.frame, request.exact, planes, p.mattes.get(), p.scale);
  // A window render dehazes with the airlight of the whole frame.
  if (p.airlight && prepared.dehaze) prepared.airlight = *p.airlight;
  clock.lap("prepare");

  if (use_cache) cache->store(CacheEntry{std::move(planes), *shared, linear, p.sample_key, p.nr_key, nr});

  if (request.kind != RenderKind::Rgba8) {
    output::DeepImage deep =
        finish::finish_deep(prepared, *p.settings, p.frame, info, request.space, request.kind, request.proof);
    Image<Rgba8> view = deep.to_rgba8();
    raster::Histogram h = raster::Histogram::of_srgb8(view);
    clock.lap("finish (deep)");
    return Rendered{std::move(h), std::move(deep), std::move(view)};
  }

  Image<Rgba8> img =
      finish::finish(prepared, *p.settings, p.frame, info, request.space, request.display, request.proof);
  clock.lap("finish");
  raster::Histogram h = raster::Histogram::of_srgb8(p.crop ? crop_to(img, *p.crop) : img);
  clock.lap("histogram");

  std::optional<visualize::Alpha> alpha;
  std::optional<std::vector<visualize::Alpha>> alphas;
  if (request.overlay.is<Overlay::Mask>()) {
    if (const auto* mask = request.overlay.mask(*p.settings)) alpha = mask_alpha(*mask, p, prepared);
  } else if (request.overlay.is<Overlay::AllMasks>()) {
    alphas.emplace();
    for (const auto& mask : p.settings->masks)
      if (mask.visible && !mask.components.empty()) alphas->push_back(mask_alpha(mask, p, prepared));
  }
  visualize::apply(img, request.overlay, p, alpha ? &*alpha : nullptr, alphas ? &*alphas : nullptr);
  if (p.crop) img = crop_to(img, *p.crop);

  if (request.overlay.is<Overlay::HdrRange>() && e->hdr.enabled) {
    RenderRequest again = request;
    again.proof.reset();
    again.overlay = Overlay{};
    again.kind = RenderKind::FloatHdr;
    const Rendered hdr = render_impl(false, source, nullptr, info, *e, again, nullptr);
    const std::array<float, 3> luma = output::luma(request.space);
    if (hdr.deep) {
      const auto* samples = std::get_if<output::DeepImage::F32>(&hdr.deep->samples);
      if (samples && hdr.deep->width == img.width && hdr.deep->height == img.height)
        visualize::hdr_range(img, *samples, luma);
    }
    clock.lap("visualize hdr");
  }
  return Rendered{std::move(h), std::nullopt, std::move(img)};
}

}  // namespace

Rendered render(const Image<Rgb>& source, const SourceInfo& info, const DevelopSettings& settings,
                const RenderRequest& request) {
  return render_impl(false, source, nullptr, info, settings, request, nullptr);
}

Rendered render_cached(const SharedImage& source, const SourceInfo& info, const DevelopSettings& settings,
                       const RenderRequest& request, StageCache& cache) {
  return render_impl(true, *source, &source, info, settings, request, &cache);
}

SettingsView settings_for(const DevelopSettings& settings, const RenderRequest& request) {
  return rendition(settings, request);
}

std::optional<raster::Histogram> hdr_histogram(const Image<Rgb>& source, const SourceInfo& info,
                                               const DevelopSettings& settings, const RenderRequest& request) {
  if (!settings.hdr.enabled || request.kind != RenderKind::Rgba8 || request.window || request.proof ||
      !request.exact)
    return std::nullopt;
  const double m = static_cast<double>(std::max(request.width, request.height));
  const double t = std::min(kHdrHistogramSide / std::max(m, 1.0), 1.0);
  RenderRequest small;
  small.width = std::max<std::uint64_t>(base::round_to<std::uint64_t>(static_cast<double>(request.width) * t), 1);
  small.height = std::max<std::uint64_t>(base::round_to<std::uint64_t>(static_cast<double>(request.height) * t), 1);
  small.exact = true;
  small.apply_crop = request.apply_crop;
  small.space = request.space;
  small.kind = RenderKind::FloatHdr;
  const Rendered r = render(source, info, settings, small);
  if (!r.deep) return std::nullopt;
  const auto* samples = std::get_if<output::DeepImage::F32>(&r.deep->samples);
  if (!samples) return std::nullopt;
  const std::span<const Rgb> pixels(reinterpret_cast<const Rgb*>(samples->data()), samples->size() / 3);
  return raster::Histogram::of_hdr(pixels, kHdrHistogramStops);
}

std::optional<ColorSample> color_range_sample(const Image<Rgb>& source, const SourceInfo& info,
                                              const DevelopSettings& settings, const RenderRequest& request,
                                              double x, double y) {
  const SettingsView e = settings.effective();
  const SettingsView s = rendition(*e, request);
  const Plan p = plan(source, info, *s, request);
  Image<Rgb> img = p.frame.sample(source, p.width, p.height);
  linear_steps(img, info, p);
  const geom::Point at = geom::Affine::apply(p.frame.norm_to_out(p.width, p.height), {x, y});
  const auto px = base::saturating_cast<std::int64_t>(std::floor(at.x));
  const auto py = base::saturating_cast<std::int64_t>(std::floor(at.y));
  const auto W = static_cast<std::int64_t>(p.width), H = static_cast<std::int64_t>(p.height);
  if (px < 0 || py < 0 || px >= W || py >= H) return std::nullopt;
  const float g = std::exp2(static_cast<float>(p.settings->light.exposure));
  const color::OkMats& mats = color::mats();
  double sl = 0.0, sa = 0.0, sb = 0.0;
  std::size_t n = 0;
  for (std::int64_t j = std::max<std::int64_t>(py - 1, 0); j <= std::min(py + 1, H - 1); ++j) {
    for (std::int64_t i = std::max<std::int64_t>(px - 1, 0); i <= std::min(px + 1, W - 1); ++i) {
      Rgb c = img.at(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
      for (float& v : c) {
        v = g * v;
        v = v / (v + 1.0f);
      }
      const auto lab = color::to_oklab(mats, c);
      sl += lab[0];
      sa += lab[1];
      sb += lab[2];
      ++n;
    }
  }
  const double count = static_cast<double>(n);
  return ColorSample{sl / count, sa / count, sb / count};
}

bool linear_steps_need_processor(const DevelopSettings& settings, const SourceInfo& info) {
  if (settings.section_enabled("optics") &&
      (settings.optics.defringe_purple_amount > 0.0 || settings.optics.defringe_green_amount > 0.0))
    return true;
  if (!settings.spots.empty()) return true;
  return local_tone_in_force(settings, info);
}

void apply_linear_steps(Image<Rgb>& image, const SourceInfo& info, const Plan& plan) { linear_steps(image, info, plan); }

geometry::Frame frame_for(const Image<Rgb>& source, const SourceInfo& info, const DevelopSettings& settings,
                          bool apply_crop) {
  return geometry::frame_for(source, lens_of(info), settings, apply_crop);
}

std::array<double, 2> native_output_size(std::uint64_t width, std::uint64_t height,
                                         const DevelopSettings& settings) {
  const geometry::Frame f = geometry::Frame::with_lens(width, height, settings, true, nullptr);
  return native_size(f, false);
}

}  // namespace osprane::pipeline
