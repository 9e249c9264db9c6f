#include "gpu/render/filters.h"

#include <algorithm>
#include <bit>

#include "base/contract.h"
#include "pipeline/filters.h"
#include "raster/blur.h"

namespace osprane::gpu::render {
namespace {

std::uint32_t u32(std::size_t v) { return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX)); }
std::uint32_t ceil_div(std::size_t a, std::size_t b) { return u32((a + b - 1) / b); }
// The median radius the kernels and the processor cap at.
constexpr std::uint32_t kMaxMedianRadius = 24;
constexpr float kToneBaseEps = 0.35f;

}  // namespace

vk::CommandEncoder& Cx::encoder() {
  if (!encoder_) encoder_ = gpu_->device().create_command_encoder();
  return *encoder_;
}

vk::CommandEncoder Cx::take_encoder() {
  vk::CommandEncoder e = encoder_ ? std::move(*encoder_) : gpu_->device().create_command_encoder();
  encoder_.reset();
  return e;
}

void Cx::run(std::string_view name, std::span<const std::uint32_t> params, std::initializer_list<const Buf*> buffers,
             ctx::Groups groups) {
  const std::vector<const Buf*> list(buffers);
  gpu_->run(encoder(), name, params, list, groups);
  pending_ += std::uint64_t{groups.x} * groups.y * groups.z * 256;
  if (pending_ >= kSubmitEvery) submit();
}

void Cx::submit() {
  pending_ = 0;
  if (!encoder_) return;
  vk::CommandBuffer cb = take_encoder().finish();
  gpu_->submit(std::span(&cb, 1));
}

Buf Cx::copy(const Buf& src) {
  Buf dst = gpu_->buffer(src.len());
  encoder().copy_buffer_to_buffer(src.raw(), 0, dst.raw(), 0, 4ull * src.len());
  return dst;
}

void Cx::copy_into(const Buf& src, std::size_t src_word, const Buf& dst, std::size_t dst_word, std::size_t words) {
  if (words == 0) return;
  encoder().copy_buffer_to_buffer(src.raw(), 4ull * src_word, dst.raw(), 4ull * dst_word, 4ull * words);
}

Buf Cx::zeroed(std::size_t words) {
  Buf dst = gpu_->buffer(words);
  encoder().clear_buffer(dst.raw(), 0, 4ull * words);
  return dst;
}

ctx::Groups map_groups(std::size_t n) {
  const std::size_t g = std::max<std::size_t>((n + 255) / 256, 1);
  const std::size_t x = std::min<std::size_t>(g, kMapRowGroups);
  return {u32(x), ceil_div(g, x), 1};
}

void map(Cx& cx, std::string_view name, std::size_t n, std::span<const std::uint32_t> extra, const Buf* a, const Buf* b,
         const Buf* c, const Buf& dst) {
  std::vector<std::uint32_t> params;
  params.reserve(extra.size() + 1);
  params.push_back(u32(n));
  params.insert(params.end(), extra.begin(), extra.end());
  cx.run(name, params, {a, b, c, &dst}, map_groups(n));
}

std::vector<std::uint32_t> taps(std::size_t source, std::size_t dest, raster::ResampleFilter filter) {
  const auto entries = raster::weights(source, dest, filter);
  std::vector<std::uint32_t> out(3 * entries.size());
  std::size_t offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out[3 * i] = u32(entries[i].first);
    out[3 * i + 1] = u32(entries[i].weights.size());
    out[3 * i + 2] = u32(offset);
    offset += entries[i].weights.size();
  }
  for (const auto& e : entries) {
    for (float w : e.weights) out.push_back(std::bit_cast<std::uint32_t>(w));
  }
  return out;
}

Buf resize(Cx& cx, const Buf& src, std::size_t sw, std::size_t sh, std::size_t dw, std::size_t dh, std::uint32_t nc,
           raster::ResampleFilter filter) {
  dw = std::max<std::size_t>(dw, 1);
  dh = std::max<std::size_t>(dh, 1);
  if (sw == dw && sh == dh) return cx.copy(src);
  const std::vector<std::uint32_t> h_taps = taps(sw, dw, filter);
  Buf h_table = cx.gpu().upload(h_taps);
  Buf tmp = cx.gpu().buffer(dw * sh * nc);
  const std::uint32_t hp[] = {u32(sw), u32(sh), u32(dw), nc};
  cx.run("resize_h", hp, {&src, &h_table, &tmp}, {ceil_div(dw, 16), ceil_div(sh, 16), 1});
  const std::vector<std::uint32_t> v_taps = taps(sh, dh, filter);
  Buf v_table = cx.gpu().upload(v_taps);
  Buf dst = cx.gpu().buffer(dw * dh * nc);
  const std::uint32_t vp[] = {u32(dw), u32(sh), u32(dh), nc};
  cx.run("resize_v", vp, {&tmp, &v_table, &dst}, {ceil_div(dw, 16), ceil_div(dh, 16), 1});
  return dst;
}

std::vector<std::pair<bool, std::size_t>> gaussian_passes(std::size_t w, std::size_t h, float sigma) {
  std::vector<std::pair<bool, std::size_t>> out;
  const auto radii = raster::radii_for(w, h, sigma);
  if (!radii) return out;
  for (bool vertical : {false, true}) {
    for (std::size_t r : *radii) {
      if (r != 0) out.emplace_back(vertical, r);
    }
  }
  return out;
}

Buf gaussian(Cx& cx, const Buf& src, std::size_t w, std::size_t h, std::uint32_t nc, float sigma) {
  const auto passes = gaussian_passes(w, h, sigma);
  if (passes.empty()) return cx.copy(src);
  Buf bufs[2] = {cx.gpu().buffer(w * h * nc), cx.gpu().buffer(w * h * nc)};
  const Buf* from = &src;
  std::size_t written = 0;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const auto [vertical, r] = passes[i];
    const std::uint32_t ch = 2 * r < 16 ? 16u : u32(std::min<std::size_t>(2 * r + 1, 128));
    const std::uint32_t params[] = {u32(w), u32(h), nc, u32(r), ch};
    Buf& to = bufs[i % 2];
    if (vertical) {
      cx.run("box_v", params, {from, &to}, {ceil_div(w, 64), ceil_div(ceil_div(h, ch), 4), 1});
    } else {
      cx.run("box_h", params, {from, &to}, {ceil_div(w, 64), ceil_div(h, 4), 1});
    }
    from = &to;
    written = i % 2;
  }
  return std::move(bufs[written]);
}

Buf guided_coeffs(Cx& cx, const Buf& p, std::size_t w, std::size_t h, float r, float eps) {
  const std::size_t n = w * h;
  Buf p2 = cx.gpu().buffer(2 * n);
  map(cx, "guided_pre", n, {}, &p, nullptr, nullptr, p2);
  Buf m = gaussian(cx, p2, w, h, 2, r);
  Buf ab = cx.gpu().buffer(2 * n);
  const std::uint32_t extra[] = {std::bit_cast<std::uint32_t>(eps)};
  map(cx, "guided_ab", n, extra, &m, nullptr, nullptr, ab);
  return gaussian(cx, ab, w, h, 2, r);
}

Buf guided(Cx& cx, const Buf& p, std::size_t w, std::size_t h, float r, float eps) {
  Buf c = guided_coeffs(cx, p, w, h, r, eps);
  Buf out = cx.gpu().buffer(w * h);
  map(cx, "guided_apply", w * h, {}, &p, &c, nullptr, out);
  return out;
}

Buf guided_fast(Cx& cx, const Buf& p, std::size_t w, std::size_t h, float r, float eps) {
  const auto step = pipeline::filters::guided_fast_step(r);
  if (step.factor < 2) return guided(cx, p, w, h, r, eps);
  const std::size_t s = step.factor;
  const std::size_t sw = std::max<std::size_t>((w + s - 1) / s, 1), sh = std::max<std::size_t>((h + s - 1) / s, 1);
  Buf small = resize(cx, p, w, h, sw, sh, 1, raster::ResampleFilter::Box);
  Buf c = guided_coeffs(cx, small, sw, sh, r / step.factor_f, eps);
  Buf up = resize(cx, c, sw, sh, w, h, 2, raster::ResampleFilter::Triangle);
  Buf out = cx.gpu().buffer(w * h);
  map(cx, "guided_apply", w * h, {}, &p, &up, nullptr, out);
  return out;
}

Buf tone_base(Cx& cx, const Buf& p, std::size_t w, std::size_t h, std::uint32_t k, float r) {
  if (k == 0) return guided_fast(cx, p, w, h, r, kToneBaseEps);
  Buf median;
  if (w * h > 0) {
    const std::uint32_t params[] = {u32(w), u32(h), 1, std::min(k, kMaxMedianRadius)};
    Buf across = cx.gpu().buffer(w * h);
    cx.run("median_h", params, {&p, &across}, {ceil_div(w, 16), ceil_div(h, 16), 1});
    median = cx.gpu().buffer(w * h);
    cx.run("median_v", params, {&across, &median}, {ceil_div(w, 16), ceil_div(h, 16), 1});
  } else {
    median = cx.copy(p);
  }
  return guided_fast(cx, median, w, h, r, kToneBaseEps);
}

}  // namespace osprane::gpu::render
