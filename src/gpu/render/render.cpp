#include "gpu/render/render.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/parallel.h"
#include "gpu/params.h"
#include "gpu/render/filters.h"
#include "gpu/render/masks.h"
#include "pipeline/finish.h"
#include "pipeline/noise_reduction.h"
#include "pipeline/source.h"
#include "pipeline/visualize.h"
#include "pipeline/white_balance.h"
#include "raster/crop.h"

namespace osprane::gpu::render {

using develop::settings::DevelopSettings;
using raster::Image;
using raster::Rgb;
using raster::Rgba8;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kBandPixels = 4'194'304;
constexpr std::uint32_t kAirStep = static_cast<std::uint32_t>(pipeline::prepare::kAirlightStride);
constexpr float kClarityEps = 0.8f;

std::uint32_t w32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }
std::uint32_t fbits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint32_t chunks(std::uint64_t a, std::uint64_t b) { return w32((a + b - 1) / b); }

std::uint64_t words_of(const SharedBuf& b) { return b ? b->len() : 0; }

std::mutex g_shared_mutex;
std::weak_ptr<const Image<Rgb>> g_shared_image;
SharedBuf g_shared_buf;

bool profiling() {
  static const bool on = std::getenv("OSPRANE_PROFILE") != nullptr;
  return on;
}

SharedBuf share(Buf b) { return std::make_shared<const Buf>(std::move(b)); }

Buf upload_rgb(ctx::Gpu& gpu, const Image<Rgb>& image) {
  const std::size_t words = 3 * image.pixels.size();
  return gpu.upload(std::span(reinterpret_cast<const std::uint32_t*>(image.pixels.data()), words));
}

Buf upload_floats(ctx::Gpu& gpu, std::span<const float> values) {
  if (values.empty()) {
    const std::uint32_t zero = 0;
    return gpu.upload(std::span(&zero, 1));
  }
  return gpu.upload(std::span(reinterpret_cast<const std::uint32_t*>(values.data()), values.size()));
}

// Stage marks: submit, and with profiling wait for the device and time it.
class Marks {
 public:
  explicit Marks(Cx& cx) : cx_(cx), on_(profiling()), start_(std::chrono::steady_clock::now()) {}
  void mark(const char* label) {
    cx_.submit();
    if (!on_) return;
    (void)cx_.gpu().device().poll(true, ctx::kPollLimit);
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start_).count();
    std::fprintf(stderr, "  gpu %s: %.1f ms\n", label, ms);
    start_ = now;
  }

 private:
  Cx& cx_;
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

Image<Rgb> read_rgb(Cx& cx, const Buf& b, std::size_t w, std::size_t h) {
  std::vector<float> v = cx.read<float>(b, 3 * w * h);
  Image<Rgb> out{raster::PixelList<Rgb>::uninitialized(w * h), w, h};
  if (w * h > 0) std::memcpy(out.pixels.data(), v.data(), v.size() * sizeof(float));
  return out;
}

Buf map_new(Cx& cx, std::string_view name, std::size_t n, std::size_t out_words, std::span<const std::uint32_t> extra,
            const Buf* a, const Buf* b, const Buf* c) {
  Buf dst = cx.gpu().buffer(out_words);
  map(cx, name, n, extra, a, b, c, dst);
  return dst;
}

}  // namespace

// ---- stage cache ----

std::uint64_t GpuStages::bytes() const {
  std::vector<const Buf*> seen;
  std::uint64_t words = 0;
  const auto count = [&](const SharedBuf& b) {
    if (!b || std::find(seen.begin(), seen.end(), b.get()) != seen.end()) return;
    seen.push_back(b.get());
    words += b->len();
  };
  {
    std::lock_guard lock(entries_mutex_);
    for (const Entry& e : entries_) {
      count(e.sampled);
      count(e.linear);
      count(e.planes.base);
      count(e.planes.log_l);
      count(e.planes.clarity);
      count(e.planes.texture);
      count(e.planes.dehaze);
    }
  }
  {
    std::lock_guard lock(source_mutex_);
    count(source_buf_);
  }
  return 4 * words;
}

void GpuStages::clear() {
  {
    std::lock_guard lock(entries_mutex_);
    entries_.clear();
  }
  std::lock_guard lock(source_mutex_);
  source_.reset();
  source_buf_.reset();
}

std::size_t GpuStages::size() const {
  std::lock_guard lock(entries_mutex_);
  return entries_.size();
}

std::optional<Entry> GpuStages::lookup(std::uint64_t sample_key, const SharedImage& source) const {
  std::lock_guard lock(entries_mutex_);
  for (const Entry& e : entries_)
    if (e.sample_key == sample_key && e.source == source) return e;
  return std::nullopt;
}

void GpuStages::store(Entry entry) {
  std::lock_guard lock(entries_mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.sample_key == entry.sample_key && e.source == entry.source; });
  entries_.push_back(std::move(entry));
  while (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
}

std::shared_ptr<GpuStages> stages_of(pipeline::StageCache& cache) { return cache.extension<GpuStages>(); }
std::shared_ptr<GpuStages> peek_stages(const pipeline::StageCache& cache) { return cache.peek_extension<GpuStages>(); }

std::uint64_t shared_source_bytes() {
  std::lock_guard lock(g_shared_mutex);
  return 4 * words_of(g_shared_buf);
}

void release_shared_source() {
  std::lock_guard lock(g_shared_mutex);
  g_shared_image.reset();
  g_shared_buf.reset();
}

void release_shared_source_if(const Buf* buffer) {
  if (!buffer) return;
  std::lock_guard lock(g_shared_mutex);
  if (g_shared_buf.get() != buffer) return;
  g_shared_image.reset();
  g_shared_buf.reset();
}

SharedBuf source_buffer(Cx& cx, const SharedImage& source, GpuStages* stages, bool* stored_shared) {
  ctx::Gpu& gpu = cx.gpu();
  if (!stages) return share(upload_rgb(gpu, *source));
  if (source->pixels.size() > kSharedSourcePixels) {
    std::lock_guard lock(g_shared_mutex);
    // The weak reference matches only while this very image lives.
    if (const auto held = g_shared_image.lock(); held && held == source && g_shared_buf) return g_shared_buf;
    g_shared_image.reset();
    g_shared_buf.reset();
    g_shared_buf = share(upload_rgb(gpu, *source));
    g_shared_image = source;
    *stored_shared = true;
    return g_shared_buf;
  }
  std::lock_guard lock(stages->source_mutex_);
  if (stages->source_ == source && stages->source_buf_) return stages->source_buf_;
  stages->source_.reset();
  stages->source_buf_.reset();
  stages->source_buf_ = share(upload_rgb(gpu, *source));
  stages->source_ = source;
  return stages->source_buf_;
}

std::array<std::int32_t, 6> orient_map(geom::Orientation o, std::int64_t w, std::int64_t h) {
  using geom::Orientation;
  const auto same = [&](bool mx, bool my) {
    return std::array<std::int32_t, 6>{mx ? -1 : 1, 0, static_cast<std::int32_t>(mx ? w - 1 : 0),
                                       0, my ? -1 : 1, static_cast<std::int32_t>(my ? h - 1 : 0)};
  };
  // Width and height swap: output (x, y) reads source (u(y), v(x)).
  const auto swapped = [&](bool mu, bool mv) {
    return std::array<std::int32_t, 6>{0, mu ? -1 : 1, static_cast<std::int32_t>(mu ? w - 1 : 0),
                                       mv ? -1 : 1, 0, static_cast<std::int32_t>(mv ? h - 1 : 0)};
  };
  switch (o) {
    case Orientation::Normal: return same(false, false);
    case Orientation::FlipH: return same(true, false);
    case Orientation::Rotate180: return same(true, true);
    case Orientation::FlipV: return same(false, true);
    case Orientation::Transpose: return swapped(false, false);
    case Orientation::Rotate90: return swapped(false, true);
    case Orientation::Transverse: return swapped(true, true);
    case Orientation::Rotate270: return swapped(true, false);
  }
  return same(false, false);
}

std::vector<std::uint32_t> coverage_mask(const pipeline::optics::Warp& warp, const geom::Affine& map, std::size_t w,
                                         std::size_t h) {
  using pipeline::optics::Coverage;
  const std::size_t words = (w + 31) / 32;
  std::vector<std::uint32_t> out(words * h, 0);
  const std::size_t bands = (h + 15) / 16;
  base::parallel_ranges(bands, [&](std::size_t begin, std::size_t end) {
    for (std::size_t band = begin; band < end; ++band) {
      const std::size_t y0 = band * 16, y1 = std::min(y0 + 16, h);
      for (std::size_t k = 0; k < words; ++k) {
        const std::size_t x0 = 32 * k, x1 = std::min(x0 + 32, w);
        const Coverage c = warp.block_coverage(map, w32(x0), w32(x1), w32(y0), w32(y1));
        if (c == Coverage::None) continue;
        for (std::size_t y = y0; y < y1; ++y) {
          std::uint32_t bits = 0;
          for (std::size_t x = x0; x < x1; ++x) {
            if (c == Coverage::All || warp.covers(map, static_cast<double>(x), static_cast<double>(y)))
              bits |= 1u << (x - x0);
          }
          out[y * words + k] = bits;
        }
      }
    }
  });
  return out;
}

namespace {

// Whether the device can draw the frame's warp: everything but a staged
// lens model in use, whose high-order polynomial needs double precision.
bool warp_on_gpu(const pipeline::optics::Warp& warp) { return !warp.needs_f64(); }

// What the render fetches from the device at most once.
struct HostCopies {
  std::optional<Image<Rgb>> sampled;
};

// Steps of the sampled image on the device: orientation, prescale, then the
// affine sample.
SharedBuf sample_on_gpu(Cx& cx, const SharedBuf& src, const pipeline::geometry::Frame& frame, std::size_t sw,
                        std::size_t sh, std::size_t w, std::size_t h) {
  const pipeline::geometry::SamplePlan sp = frame.sample_plan(sw, sh, w, h);
  SharedBuf oriented = src;
  if (frame.orient != geom::Orientation::Normal) {
    const auto m = orient_map(frame.orient, static_cast<std::int64_t>(sw), static_cast<std::int64_t>(sh));
    Buf dst = cx.gpu().buffer(3 * sp.src_ow * sp.src_oh);
    std::vector<std::uint32_t> p = {w32(sw), w32(sh), w32(sp.src_ow), w32(sp.src_oh)};
    for (std::int32_t v : m) p.push_back(static_cast<std::uint32_t>(v));
    cx.run("orient", p, {src.get(), &dst, nullptr}, {chunks(sp.src_ow, 16), chunks(sp.src_oh, 16), 1});
    oriented = share(std::move(dst));
  }
  SharedBuf base = oriented;
  if (sp.prescale)
    base = share(resize(cx, *oriented, sp.src_ow, sp.src_oh, sp.pre_w, sp.pre_h, 3, raster::ResampleFilter::Mitchell));
  if (sp.kind == pipeline::geometry::SampleKind::Direct) return base;
  Buf dst = cx.gpu().buffer(3 * w * h);
  const auto& a = sp.map;
  if (sp.kind == pipeline::geometry::SampleKind::Warped) {
    const pipeline::optics::Warp& wp = *frame.warp;
    std::vector<std::uint32_t> P(65, 0);
    const auto f = [&](std::size_t at, double v) { P[at] = fbits(static_cast<float>(v)); };
    P[0] = w32(sp.pre_w);
    P[1] = w32(sp.pre_h);
    P[2] = w32(w);
    P[3] = w32(h);
    const double m6[] = {a.a, a.b, a.c, a.d, a.e, a.f};
    for (std::size_t k = 0; k < 6; ++k) f(4 + k, m6[k]);
    f(10, sp.scale[0]);
    f(11, sp.scale[1]);
    f(12, wp.w);
    f(13, wp.h);
    P[14] = pipeline::optics::is_identity(wp.persp) ? 0u : 1u;
    for (std::size_t k = 0; k < 9; ++k) f(15 + k, wp.persp_inv.m[k]);
    f(24, wp.k1);
    for (std::size_t k = 0; k < 3; ++k) f(25 + k, wp.ca[k]);
    f(28, wp.lens_dist);
    if (wp.lens && wp.lens->warp) {
      const auto& mw = *wp.lens->warp;
      P[29] = 1;
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < 6; ++k) f(30 + 6 * c + k, mw.planes[c][k]);
      f(48, mw.center.x);
      f(49, mw.center.y);
      f(50, mw.radius);
    }
    f(51, wp.vig_stops);
    f(52, wp.vig_power);
    f(53, wp.lens_vig);
    const bool maker_vignette = wp.lens && wp.lens->vignette;
    if (maker_vignette) {
      const auto& mv = *wp.lens->vignette;
      P[54] = 1;
      for (std::size_t k = 0; k < 5; ++k) f(55 + k, mv.k[k]);
      f(60, mv.center.x);
      f(61, mv.center.y);
      f(62, mv.radius);
    }
    P[63] = wp.per_channel() ? 1u : 0u;
    // A NaN amount counts as present, as on the processor.
    P[64] = (wp.vig_stops != 0.0 || (maker_vignette && wp.lens_vig != 0.0)) ? 1u : 0u;
    const std::vector<std::uint32_t> cov = coverage_mask(wp, a, w, h);
    const Buf covb = cx.gpu().upload(cov);
    cx.run("sample_warp", P, {base.get(), &dst, &covb}, {chunks(w, 16), chunks(h, 16), 1});
    return share(std::move(dst));
  }
  const std::vector<std::uint32_t> p = {w32(sp.pre_w), w32(sp.pre_h), w32(w), w32(h),
                                        fbits(static_cast<float>(a.a)), fbits(static_cast<float>(a.b)),
                                        fbits(static_cast<float>(a.c)), fbits(static_cast<float>(a.d)),
                                        fbits(static_cast<float>(a.e)), fbits(static_cast<float>(a.f))};
  cx.run("sample_affine", p, {base.get(), &dst, nullptr}, {chunks(w, 16), chunks(h, 16), 1});
  return share(std::move(dst));
}

SharedBuf linear_on_gpu(Cx& cx, const SharedBuf& sampled, const pipeline::Plan& p, const pipeline::SourceInfo& info,
                        HostCopies& host) {
  const std::size_t w = p.width, h = p.height, n = w * h;
  const DevelopSettings& s = *p.settings;
  SharedBuf img;
  if (pipeline::linear_steps_need_processor(s, info)) {
    Image<Rgb> work = host.sampled ? *host.sampled : read_rgb(cx, *sampled, w, h);
    pipeline::apply_linear_steps(work, info, p);
    img = share(upload_rgb(cx.gpu(), work));
  } else {
    const auto m = pipeline::white_balance::wb_matrix_for(pipeline::wb_source(info), s);
    std::vector<std::uint32_t> extra(10, 0);
    if (m) {
      extra[0] = 1;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) extra[1 + 3 * r + c] = fbits((*m)[r][c]);
    }
    img = share(map_new(cx, "wb_k", n, 3 * n, extra, sampled.get(), nullptr, nullptr));
    if (!p.eyes.empty()) {
      std::vector<std::uint32_t> e = {w32(w), w32(p.eyes.size())};
      for (const auto& eye : p.eyes) {
        const bool cl = eye.catchlight.has_value();
        for (float v : {eye.cx, eye.cy, eye.r, eye.darken, eye.pet ? 1.0f : 0.0f, cl ? 1.0f : 0.0f,
                        cl ? eye.catchlight->x : 0.0f, cl ? eye.catchlight->y : 0.0f, cl ? eye.catchlight->r : 0.0f})
          e.push_back(fbits(v));
      }
      img = share(map_new(cx, "redeye_k", n, 3 * n, e, img.get(), nullptr, nullptr));
    }
  }
  const auto nr = pipeline::noise_reduction::nr_params(s, p.detail_scale);
  if (nr.luminance) {
    Buf L = map_new(cx, "log_lum_k", n, n, {}, img.get(), nullptr, nullptr);
    Buf F = guided(cx, L, w, h, nr.luminance->sigma, nr.luminance->eps);
    const std::uint32_t k = fbits(nr.luminance->amount);
    img = share(map_new(cx, "nr_lum", n, 3 * n, std::span(&k, 1), img.get(), &L, &F));
  }
  if (nr.color) {
    Buf C = map_new(cx, "chroma_k", n, 3 * n, {}, img.get(), nullptr, nullptr);
    Buf B = gaussian(cx, C, w, h, 3, nr.color->sigma);
    const std::uint32_t t = fbits(nr.color->amount);
    img = share(map_new(cx, "nr_col", n, 3 * n, std::span(&t, 1), img.get(), &C, &B));
  }
  return img;
}

struct Prep {
  SharedBuf log_l, base, clarity, texture, dehaze, chroma;
  float airlight = 1.0f;
};

Prep planes_on_gpu(Cx& cx, const SharedBuf& linear, Planes& planes, const pipeline::Plan& p, bool exact) {
  namespace prep = pipeline::prepare;
  const std::size_t w = p.width, h = p.height, n = w * h;
  const DevelopSettings& s = *p.settings;
  if (!planes.log_l) planes.log_l = share(map_new(cx, "log_lum_k", n, n, {}, linear.get(), nullptr, nullptr));
  const Buf& L = *planes.log_l;
  const prep::PlaneSigmas sig = prep::plane_sigmas(s, p.scale, exact);
  Prep out;
  out.log_l = planes.log_l;
  if (sig.base_radius) {
    const prep::BaseKey key = prep::base_key(s, *sig.base_radius, sig.median_radius);
    if (!planes.base || planes.base_key != key) {
      planes.base = share(tone_base(cx, L, w, h, sig.median_radius, *sig.base_radius));
      planes.base_key = key;
    }
    out.base = planes.base;
  } else {
    out.base = planes.log_l;
  }
  if (sig.clarity_radius) {
    if (!planes.clarity || planes.clarity_bits != fbits(*sig.clarity_radius)) {
      planes.clarity = share(guided_fast(cx, L, w, h, *sig.clarity_radius, kClarityEps));
      planes.clarity_bits = fbits(*sig.clarity_radius);
    }
    out.clarity = planes.clarity;
  }
  if (sig.texture_sigma) {
    if (!planes.texture || planes.texture_bits != fbits(*sig.texture_sigma)) {
      planes.texture = share(gaussian(cx, L, w, h, 1, *sig.texture_sigma));
      planes.texture_bits = fbits(*sig.texture_sigma);
    }
    out.texture = planes.texture;
  }
  if (sig.dehaze_sigma) {
    if (!planes.dehaze || planes.dehaze_bits != fbits(*sig.dehaze_sigma)) {
      Buf dark = map_new(cx, "dark_k", n, n, {}, linear.get(), nullptr, nullptr);
      Buf D = gaussian(cx, dark, w, h, 1, *sig.dehaze_sigma);
      const std::size_t count = (n + kAirStep - 1) / kAirStep;
      Buf S = map_new(cx, "subsample", count, std::max<std::size_t>(count, 1), std::span(&kAirStep, 1), &D, nullptr,
                      nullptr);
      planes.dehaze_airlight = prep::airlight_of(cx.read<float>(S, count));
      planes.dehaze = share(std::move(D));
      planes.dehaze_bits = fbits(*sig.dehaze_sigma);
    }
    out.dehaze = planes.dehaze;
    out.airlight = planes.dehaze_airlight;
    // A window render dehazes with the airlight of the whole frame.
    if (p.airlight) out.airlight = *p.airlight;
  }
  if (sig.chroma_sigma) {
    if (!planes.chroma || planes.chroma_bits != fbits(*sig.chroma_sigma)) {
      Buf C = map_new(cx, "chroma_k", n, 3 * n, {}, linear.get(), nullptr, nullptr);
      planes.chroma = share(gaussian(cx, C, w, h, 3, *sig.chroma_sigma));
      planes.chroma_bits = fbits(*sig.chroma_sigma);
    }
    out.chroma = planes.chroma;
  }
  return out;
}

Image<Rgba8> crop_to(const Image<Rgba8>& image, const pipeline::PixelWindow& w) {
  return raster::crop(image, w.x, w.y, w.width, w.height);
}

}  // namespace

Output render(ctx::Gpu& gpu, const SharedImage& source, const pipeline::SourceInfo& info,
              const DevelopSettings& settings, const pipeline::RenderRequest& request, GpuStages* stages) {
  Output result;
  const pipeline::Plan p = pipeline::plan(*source, info, settings, request);
  const std::size_t w = p.width, h = p.height, n = w * h;
  const std::uint64_t rgb_bytes = 12ull * n;
  if (rgb_bytes > gpu.largest_buffer()) {
    ctx::fail(ctx::FailureKind::TooLarge,
              base::format("{}×{} needs {} MiB buffers, over the device's {} MiB storage-buffer limit", w, h,
                           (rgb_bytes + kMiB - 1) / kMiB, gpu.largest_buffer() / kMiB));
    return result;
  }
  std::optional<Entry> hit;
  if (stages) hit = stages->lookup(p.sample_key, source);

  Cx cx(gpu);
  Marks marks(cx);
  marks.mark("plan");
  HostCopies host;

  // Sampling.
  SharedBuf sampled;
  if (hit) {
    sampled = hit->sampled;
  } else {
    const bool source_too_big = 12ull * source->pixels.size() > gpu.largest_buffer();
    // A staged lens model is sampled by the processor's double-precision
    // routine.
    if (source_too_big || (p.frame.warp && !warp_on_gpu(*p.frame.warp))) {
      host.sampled = p.frame.sample(*source, w, h);
      sampled = share(upload_rgb(gpu, *host.sampled));
    } else {
      bool stored_shared = false;
      const SharedBuf src = source_buffer(cx, source, stages, &stored_shared);
      if (stored_shared) result.shared_upload = src.get();
      sampled = sample_on_gpu(cx, src, p.frame, source->width, source->height, w, h);
    }
  }
  marks.mark("sample");

  SharedBuf linear;
  if (hit && hit->linear_key == p.nr_key && hit->linear) {
    linear = hit->linear;
  } else {
    linear = linear_on_gpu(cx, sampled, p, info, host);
  }
  marks.mark("wb/nr");

  Planes planes;
  if (hit && hit->planes.key == p.nr_key) planes = hit->planes;
  planes.key = p.nr_key;
  const Prep prep = planes_on_gpu(cx, linear, planes, p, request.exact);
  marks.mark("planes");

  if (stages) result.entry = Entry{planes, source, sampled, p.sample_key, p.nr_key, linear};

  MaskHost mask_host;
  MaskResult mk = masks(cx, *linear, *prep.log_l, prep.chroma.get(), p, mask_host);
  marks.mark("masks");

  pipeline::finish::FinishParams fp =
      pipeline::finish::FinishParams::make(*p.settings, p.frame, info, w, h, p.scale, prep.airlight, request.space);
  if (request.display) fp.for_display(*request.display, std::nullopt);
  const params::Presence presence{prep.clarity != nullptr, prep.texture != nullptr, prep.dehaze != nullptr,
                                  prep.chroma != nullptr && mk.alpha.has_value()};
  params::FinishBlock fb = params::finish_block(fp, w, h, mk.terms, mk.count, presence);
  Buf aux = upload_floats(gpu, fb.aux);
  Buf out = cx.zeroed(std::max<std::size_t>(n, 1));
  std::uint64_t band = kBandPixels / std::max<std::size_t>(w, 1);
  band -= band % 16;
  if (band < 17) band = 16;
  const std::uint32_t y0_at = params::offset("Y0");
  for (std::uint64_t y0 = 0; y0 < h; y0 += band) {
    fb.block[y0_at] = w32(y0);
    const std::uint64_t rows = std::min<std::uint64_t>(band, h - y0);
    cx.run("main_k", fb.block,
           {linear.get(), prep.log_l.get(), prep.base.get(), prep.clarity.get(), prep.texture.get(), prep.dehaze.get(),
            mk.alpha ? &*mk.alpha : nullptr, &aux, &out},
           {chunks(w, 16), chunks(rows, 16), 1});
  }

  // Overlay planes, read back while the mask buffer is at hand.
  std::optional<pipeline::visualize::Alpha> overlay_alpha;
  std::optional<std::vector<pipeline::visualize::Alpha>> overlay_alphas;
  const develop::settings::Mask* shown = nullptr;
  if (request.overlay.is<pipeline::Overlay::Mask>()) {
    shown = request.overlay.mask(*p.settings);
    if (shown) {
      std::size_t pos = 0;
      bool found = false;
      for (const auto& m : p.settings->masks) {
        if (!m.visible || m.components.empty()) continue;
        if (m.id == shown->id) {
          found = true;
          break;
        }
        ++pos;
      }
      if (found && mk.alpha) overlay_alpha = read_plane(cx, *mk.alpha, pos, w, h);
    }
  } else if (request.overlay.is<pipeline::Overlay::AllMasks>()) {
    overlay_alphas.emplace();
    if (mk.alpha)
      for (std::uint32_t m = 0; m < mk.count; ++m) overlay_alphas->push_back(read_plane(cx, *mk.alpha, m, w, h));
  }

  std::vector<std::uint32_t> words = cx.read<std::uint32_t>(out, n);
  marks.mark("finish + readback");
  if (ctx::failed()) return result;
  std::size_t unwritten = 0;
  for (std::uint32_t v : words) unwritten += (v >> 24) != 255u;
  if (unwritten != 0) {
    ctx::fail(ctx::FailureKind::Device,
              base::format("the GPU returned an incomplete image ({} of {} pixels unwritten)", unwritten, n));
    return result;
  }
  Image<Rgba8> img{raster::PixelList<Rgba8>::uninitialized(n), w, h};
  if (n > 0) std::memcpy(img.pixels.data(), words.data(), 4 * n);
  raster::Histogram hist = raster::Histogram::of_srgb8(p.crop ? crop_to(img, *p.crop) : img);
  marks.mark("histogram");
  if (n >= 4096 && hist.total > 0 && hist.r[0] == hist.total && hist.g[0] == hist.total && hist.b[0] == hist.total) {
    ctx::fail(ctx::FailureKind::Suspect, "the GPU result is entirely black; rendering it on the CPU to be sure");
    return result;
  }
  if (shown && !overlay_alpha) overlay_alpha = evaluate_on_host(cx, *shown, *linear, *prep.log_l, p, mask_host);
  if (shown || overlay_alphas) {
    pipeline::visualize::apply(img, request.overlay, p, overlay_alpha ? &*overlay_alpha : nullptr,
                               overlay_alphas ? &*overlay_alphas : nullptr);
  } else {
    pipeline::visualize::apply(img, request.overlay, p, nullptr, nullptr);
  }
  if (p.crop) img = crop_to(img, *p.crop);
  result.rendered = pipeline::Rendered{std::move(hist), std::nullopt, std::move(img)};
  return result;
}

}  // namespace osprane::gpu::render
