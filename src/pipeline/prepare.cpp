#include "pipeline/prepare.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <mutex>

#include "base/numbers.h"
#include "base/parallel.h"
#include "color/spaces.h"
#include "develop/settings.h"
#include "pipeline/filters.h"
#include "pipeline/geometry.h"
#include "pipeline/internal/fingerprint.h"
#include "raster/blur.h"

namespace osprane::pipeline::prepare {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::LocalAdjustments;
using raster::Image;
using raster::Rgb;

// Regularisers of the tone and clarity bases.
constexpr float kBaseEps = 0.35f;
constexpr float kClarityEps = 0.8f;

bool nonzero(double v) { return v != 0.0; }  // NaN counts as set

template <class Pred>
bool any_mask(const DevelopSettings& s, Pred&& pred) {
  return std::any_of(s.masks.begin(), s.masks.end(), [&](const auto& m) { return pred(m.adjust); });
}

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Every kAirlightStride-th value from the first.
std::vector<float> every_seventh(const Plane& plane) {
  std::vector<float> out;
  out.reserve(plane.pixels.size() / kAirlightStride + 1);
  for (std::size_t i = 0; i < plane.pixels.size(); i += kAirlightStride) out.push_back(plane.pixels[i]);
  return out;
}

Plane dark_plane(const Image<Rgb>& image, float sigma) {
  return raster::gaussian(raster::map(image, dark_of), sigma);
}

// The whole-frame proxies: at most kAirlightProxies, oldest first.
struct Proxy {
  std::uint64_t fingerprint = 0;
  geometry::Frame frame;
  std::size_t w = 0, h = 0;
  std::shared_ptr<const Image<Rgb>> image;
};

class ProxyCache {
 public:
  std::shared_ptr<const Image<Rgb>> find(std::uint64_t fp, const geometry::Frame& frame, std::size_t w,
                                         std::size_t h) {
    std::lock_guard lock(mutex_);
    for (const Proxy& p : entries_)
      if (p.fingerprint == fp && p.w == w && p.h == h && p.frame == frame) return p.image;
    return nullptr;
  }
  void add(Proxy proxy) {
    std::lock_guard lock(mutex_);
    if (entries_.size() == kAirlightProxies) entries_.pop_front();
    entries_.push_back(std::move(proxy));
  }

 private:
  std::mutex mutex_;
  std::deque<Proxy> entries_;
};

ProxyCache& proxy_cache() {
  static ProxyCache cache;
  return cache;
}

}  // namespace

Planes Planes::fresh(std::uint64_t nr, std::uint64_t pre_nr) {
  Planes p;
  p.nr_key = nr;
  p.pre_nr_key = pre_nr;
  return p;
}

Planes Planes::for_other_nr() && {
  Planes p = std::move(*this);
  p.nr_key = 0;
  p.log_l.reset();
  p.texture = {};
  return p;
}

PlaneSigmas plane_sigmas(const DevelopSettings& s, double m, bool exact) {
  const auto mf = static_cast<float>(m);
  PlaneSigmas out;
  const bool tone = nonzero(s.light.highlights) || nonzero(s.light.shadows) ||
                    any_mask(s, [](const LocalAdjustments& a) { return nonzero(a.highlights) || nonzero(a.shadows); });
  if (tone) {
    float r = std::max(0.015f * mf, 1.0f);
    if (!exact) r = std::min(r, kMaxBaseRadius);
    out.base_radius = r;
    if (s.process.process()) {
      const double k = base::round_half_away(0.0015 * m);
      out.median_radius = k > 0.0 ? static_cast<std::uint32_t>(std::min(k, static_cast<double>(kMaxMedianRadius))) : 0;
    }
  }
  if (nonzero(s.effects.clarity) || any_mask(s, [](const LocalAdjustments& a) { return nonzero(a.clarity); }))
    out.clarity_radius = std::max(0.012f * mf, 1.0f);
  if (nonzero(s.effects.texture) || nonzero(s.detail.sharpen_amount) ||
      any_mask(s, [](const LocalAdjustments& a) {
        return nonzero(a.texture) || nonzero(a.sharpness) || nonzero(a.noise) || a.defringe > 0.0;
      }))
    out.texture_sigma = std::max(0.0018f * mf, 0.6f);
  if (nonzero(s.effects.dehaze) || any_mask(s, [](const LocalAdjustments& a) { return nonzero(a.dehaze); }))
    out.dehaze_sigma = std::max(0.02f * mf, 1.0f);
  if (any_mask(s, [](const LocalAdjustments& a) { return nonzero(a.moire) || a.noise > 0.0; }))
    out.chroma_sigma = std::max(0.004f * mf, 1.0f);
  return out;
}

BaseKey base_key(const DevelopSettings& settings, float radius, std::uint32_t median_radius) {
  return {bits(radius), settings.process.process(), median_radius};
}

Plane tone_base(const Plane& log_l, std::uint32_t median_radius, float radius) {
  if (median_radius > 0) return filters::guided_fast(filters::median_hv(log_l, median_radius), radius, kBaseEps);
  return filters::guided_fast(log_l, radius, kBaseEps);
}

float log_lum(const Rgb& p) {
  const float y = color::luminance_2020(p);
  return std::log2((y > 1e-7f ? y : 1e-7f) / 0.18f);
}

float dark_of(const Rgb& p) { return std::fmin(std::fmin(p[0], p[1]), p[2]); }

float airlight_of(std::vector<float> samples) {
  const std::size_t n = samples.size();
  if (n == 0) return 1.0f;
  const auto at = static_cast<std::size_t>(static_cast<float>(n) * 0.995f);
  const std::size_t q = std::min(n - 1, at);
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(q), samples.end(),
                   [](float a, float b) { return base::total_order_less(a, b); });
  const float v = samples[q];
  return v > 0.05f ? v : 0.05f;
}

Prepared prepare(SharedRgb image, const DevelopSettings& settings, const geometry::Frame& frame, bool exact,
                 Planes& planes, const masks::Mattes* mattes, double m) {
  const Image<Rgb>& img = *image;
  if (!planes.log_l) {
    planes.log_l = std::make_shared<const Plane>(timed("log_l", [&] { return raster::map(img, log_lum); }));
  }
  const Plane& log_l = *planes.log_l;
  const PlaneSigmas sig = plane_sigmas(settings, m, exact);

  Prepared out;
  if (sig.chroma_sigma) {
    out.chroma = plane_at(planes.chroma, bits(*sig.chroma_sigma), "chroma",
                          [&] { return raster::gaussian(masks::chromaticity(img), *sig.chroma_sigma); });
  }

  SharedPlane base, clarity, texture, dehaze;
  float airlight = 1.0f;
  const auto tone_arm = [&] {
    if (!sig.base_radius) return;
    base = plane_at(planes.base, base_key(settings, *sig.base_radius, sig.median_radius), "base",
                    [&] { return tone_base(log_l, sig.median_radius, *sig.base_radius); });
  };
  const auto clarity_arm = [&] {
    if (!sig.clarity_radius) return;
    clarity = plane_at(planes.clarity, bits(*sig.clarity_radius), "clarity",
                       [&] { return filters::guided_fast(log_l, *sig.clarity_radius, kClarityEps); });
  };
  const auto texture_arm = [&] {
    if (!sig.texture_sigma) return;
    texture = plane_at(planes.texture, bits(*sig.texture_sigma), "texture",
                       [&] { return raster::gaussian(log_l, *sig.texture_sigma); });
  };
  const auto dehaze_arm = [&] {
    if (!sig.dehaze_sigma) return;
    const std::uint32_t key = bits(*sig.dehaze_sigma);
    if (!planes.dehaze.plane || planes.dehaze.key != key) {
      planes.dehaze.plane = std::make_shared<const Plane>(timed("dehaze", [&] { return dark_plane(img, *sig.dehaze_sigma); }));
      planes.dehaze.key = key;
      planes.dehaze_airlight = airlight_of(every_seventh(*planes.dehaze.plane));
    }
    dehaze = planes.dehaze.plane;
    airlight = planes.dehaze_airlight;
  };
  base::join(tone_arm, [&] { base::join(clarity_arm, [&] { base::join(texture_arm, dehaze_arm); }); });

  const masks::MaskInputs in{frame, img.width, img.height, img, static_cast<float>(settings.light.exposure), log_l,
                             mattes};
  out.masks = timed("masks", [&] { return masks::evaluate(settings.masks, in); });
  out.image = std::move(image);
  out.log_l = planes.log_l;
  out.base = base ? base : planes.log_l;
  out.clarity = std::move(clarity);
  out.texture = std::move(texture);
  out.dehaze = std::move(dehaze);
  out.scale = m;
  out.airlight = airlight;
  return out;
}

float frame_airlight(const Image<Rgb>& source, const white_balance::WbSource& wb, const DevelopSettings& settings,
                     const geometry::Frame& frame, std::size_t proxy_w, std::size_t proxy_h) {
  const std::uint64_t fp = internal::fingerprint(source);
  std::shared_ptr<const Image<Rgb>> proxy = proxy_cache().find(fp, frame, proxy_w, proxy_h);
  if (!proxy) {
    proxy = std::make_shared<const Image<Rgb>>(frame.sample(source, proxy_w, proxy_h));
    proxy_cache().add(Proxy{fp, frame, proxy_w, proxy_h, proxy});
  }
  Image<Rgb> balanced = *proxy;
  white_balance::wb_gain(balanced, white_balance::wb_matrix_for(wb, settings), 1.0f);
  const double sigma = std::max(0.02 * static_cast<double>(proxy_w) /
                                    ((frame.crop.rect.x1 - frame.crop.rect.x0) * frame.ow) *
                                    std::max(frame.ow, frame.oh),
                                1.0);
  return airlight_of(every_seventh(dark_plane(balanced, static_cast<float>(sigma))));
}

}  // namespace osprane::pipeline::prepare
