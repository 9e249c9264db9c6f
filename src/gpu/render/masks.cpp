#include "gpu/render/masks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pipeline/masks.h"

namespace osprane::gpu::render {
namespace {

using develop::settings::MaskOp;
using raster::Image;
using raster::Rgb;

std::uint32_t u32m(std::size_t v) { return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX)); }

pipeline::masks::MaskInputs inputs_of(Cx& cx, const Buf& image, const Buf& log_l, const pipeline::Plan& p,
                                      MaskHost& host) {
  const std::size_t w = p.width, h = p.height, n = w * h;
  if (!host.image) {
    std::vector<float> v = cx.read<float>(image, 3 * n);
    Image<Rgb> img{raster::PixelList<Rgb>::uninitialized(n), w, h};
    if (n > 0) std::memcpy(img.pixels.data(), v.data(), v.size() * sizeof(float));
    host.image = std::move(img);
  }
  if (!host.log_l) {
    std::vector<float> v = cx.read<float>(log_l, n);
    Image<float> plane{raster::PixelList<float>::uninitialized(n), w, h};
    if (n > 0) std::memcpy(plane.pixels.data(), v.data(), v.size() * sizeof(float));
    host.log_l = std::move(plane);
  }
  return pipeline::masks::MaskInputs{p.frame, w, h, *host.image, static_cast<float>(p.settings->light.exposure),
                                     *host.log_l, p.mattes.get()};
}

Buf upload_plane(ctx::Gpu& gpu, const Image<float>& plane) {
  if (plane.pixels.empty()) {
    const std::uint32_t zero = 0;
    return gpu.upload(std::span(&zero, 1));
  }
  return gpu.upload(std::span(reinterpret_cast<const std::uint32_t*>(plane.pixels.data()), plane.pixels.size()));
}

}  // namespace

Image<float> read_plane(Cx& cx, const Buf& alpha, std::size_t index, std::size_t w, std::size_t h) {
  const std::size_t n = w * h;
  // Only the plane is copied out and read.
  Buf one = cx.gpu().buffer(std::max<std::size_t>(n, 1));
  cx.copy_into(alpha, index * n, one, 0, n);
  const std::vector<float> v = cx.read<float>(one, n);
  Image<float> out{raster::PixelList<float>::uninitialized(n), w, h};
  if (n > 0) std::memcpy(out.pixels.data(), v.data(), n * sizeof(float));
  return out;
}

Image<float> evaluate_on_host(Cx& cx, const develop::settings::Mask& mask, const Buf& image, const Buf& log_l,
                              const pipeline::Plan& plan, MaskHost& host) {
  return pipeline::masks::evaluate_one(mask, inputs_of(cx, image, log_l, plan, host));
}

MaskResult masks(Cx& cx, const Buf& image, const Buf& log_l, const Buf* chroma, const pipeline::Plan& p,
                 MaskHost& host) {
  MaskResult out;
  std::vector<const develop::settings::Mask*> shown;
  for (const auto& m : p.settings->masks)
    if (m.visible && !m.components.empty()) shown.push_back(&m);
  if (shown.empty()) return out;
  const std::size_t n = p.width * p.height;
  const std::size_t planes = shown.size();
  Buf alpha = cx.zeroed(std::max<std::size_t>(planes * n + (chroma ? 3 * n : 0), 1));
  if (chroma) {
    // Behind the mask planes: the finish kernel reads both through one binding.
    cx.copy_into(*chroma, 0, alpha, planes * n, 3 * n);
  }
  const auto dispatch = [&](std::string_view name, std::vector<std::uint32_t> params, const Buf* c) {
    cx.run(name, params, {nullptr, nullptr, nullptr, c, &alpha}, map_groups(n));
  };
  for (std::size_t m = 0; m < planes; ++m) {
    const develop::settings::Mask& mask = *shown[m];
    if (mask.refine > 0.0) {
      // Edge refinement has no device form: the whole mask on the processor.
      Buf plane = upload_plane(cx.gpu(), evaluate_on_host(cx, mask, image, log_l, p, host));
      dispatch("combine", {u32m(n), 0, u32m(m), 0}, &plane);
    } else {
      bool first = true;
      for (const auto& component : mask.components) {
        const std::uint32_t op = first ? (component.op == MaskOp::Intersect ? 3u : 0u)
                                 : component.op == MaskOp::Add      ? 1u
                                 : component.op == MaskOp::Subtract ? 2u
                                                                    : 3u;
        first = false;
        Image<float> a = pipeline::masks::shape_alpha(component.shape, inputs_of(cx, image, log_l, p, host));
        if (component.invert)
          for (float& v : a.pixels) v = 1.0f - v;
        Buf plane = upload_plane(cx.gpu(), a);
        dispatch("combine", {u32m(n), 0, u32m(m), op}, &plane);
      }
      dispatch("finalize",
               {u32m(n), 0, u32m(m), mask.invert ? 1u : 0u,
                std::bit_cast<std::uint32_t>(static_cast<float>(mask.adjust.amount / 100.0))},
               nullptr);
    }
    out.terms.push_back(pipeline::finish::mask_terms(mask.adjust));
  }
  out.count = static_cast<std::uint32_t>(planes);
  out.alpha = std::move(alpha);
  return out;
}

}  // namespace osprane::gpu::render
