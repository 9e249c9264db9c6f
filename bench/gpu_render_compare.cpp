// The GPU develop render against the processor render, in one process on
// the same source and request, both giving the 8-bit picture (checked: all
// but 0.1 % of pixels within 1 of 255 per channel).
//
//   full:   a 2048-px render of a 10 MP source with clarity, dehaze, noise
//           reduction, two masks and grain, no stage cache on either side
//           (the GPU side uploads the source each time);
//   finish: the same render again with warm stage caches and only the
//           exposure changed, so that only the finish stage runs.
// Also: what a declined try_render costs (the software adapter refused, the
// normal path on a machine without a GPU) and the creation of the render
// context with the whole kernel library.
//
// After a warm-up of each side the sides alternate; times are medians of
// REPS runs (argument 1, at least 5); ratios are GPU / processor. With the
// argument "1t" both sides run on one thread: the processor pool is limited
// to one worker and the software driver to one (LP_NUM_THREADS=1, set before
// the device is made). The adapter is printed: on a software adapter the
// GPU side runs on the processor too and the figures say so.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "develop/local/mask.h"
#include "gpu/develop.h"
#include "gpu/gpu.h"
#include "pipeline/render.h"

namespace {

using namespace osprane;
using develop::settings::DevelopSettings;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double ms_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

pipeline::SharedImage source() {
  const std::size_t w = 3872, h = 2592;  // 10.0 MP
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  return std::make_shared<raster::Image<raster::Rgb>>(raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    const float u = static_cast<float>(x) / static_cast<float>(w), v = static_cast<float>(y) / static_cast<float>(h);
    const float edge = ((x / 97 + y / 61) % 2 == 0) ? 1.0f : 0.6f;
    return raster::Rgb{std::max(0.02f + 0.6f * u * edge + noise(rng), 0.0f),
                       std::max(0.03f + 0.5f * v * edge + noise(rng), 0.0f),
                       std::max(0.05f + 0.4f * (1.0f - u) * edge + noise(rng), 0.0f)};
  }));
}

DevelopSettings busy() {
  DevelopSettings s;
  s.effects.clarity = 30;
  s.effects.dehaze = 25;
  s.detail.nr_luminance = 40;
  s.detail.nr_color = 30;
  s.grain.amount = 30;
  develop::settings::Mask a;
  a.id = 1;
  develop::settings::mask_kind::Radial r;
  r.center = {0.5, 0.5};
  r.rx = 0.3;
  r.ry = 0.2;
  r.feather = 50;
  a.components.push_back({std::nullopt, develop::settings::MaskOp::Add, false, {r}});
  a.adjust.exposure = 0.5;
  develop::settings::Mask b;
  b.id = 2;
  develop::settings::mask_kind::Linear l;
  l.start = {0.0, 0.0};
  l.end = {0.0, 0.6};
  b.components.push_back({std::nullopt, develop::settings::MaskOp::Add, false, {l}});
  b.adjust.dehaze = 30;
  s.masks = {a, b};
  return s;
}

bool same_picture(const raster::Image<raster::Rgba8>& a, const raster::Image<raster::Rgba8>& b) {
  if (a.width != b.width || a.height != b.height) return false;
  std::size_t ok = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    int worst = 0;
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(a.pixels[i][k]) - int(b.pixels[i][k])));
    ok += worst <= 1;
  }
  return static_cast<double>(ok) >= 0.999 * static_cast<double>(a.pixels.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = std::max(argc > 1 ? std::atoi(argv[1]) : 5, 5);
  const bool one_thread = argc > 2 && std::string(argv[2]) == "1t";
  if (one_thread) setenv("LP_NUM_THREADS", "1", 1);
  std::optional<base::PoolThreadLimit> limit;
  if (one_thread) limit.emplace(1);

  // A declined render: the adapter refused as on every machine without a GPU.
  {
    const auto src = std::make_shared<raster::Image<raster::Rgb>>(raster::from_fn(8, 8, [](std::size_t, std::size_t) {
      return raster::Rgb{0.2f, 0.2f, 0.2f};
    }));
    pipeline::RenderRequest r;
    r.width = 8;
    r.height = 8;
    const DevelopSettings s = busy();
    (void)gpu::device();
    if (!gpu::device()) {
      const int n = 200000;
      std::vector<double> per;
      for (int k = 0; k < 5; ++k) {
        const double ms = ms_of([&] {
          for (int i = 0; i < n; ++i) {
            if (gpu::try_render(src, {}, s, r, nullptr).kind != gpu::Outcome::Kind::Declined) std::abort();
          }
        });
        per.push_back(ms * 1e3 / n);
      }
      std::printf("declined try_render: %.3f us per call (median of 5 x %d; %s)\n", median(per), n,
                  gpu::unavailable_reason().value_or("").c_str());
    }
  }

  std::vector<double> created;
  std::unique_ptr<gpu::ctx::Gpu> g;
  for (int i = 0; i < 3; ++i) {
    g.reset();
    created.push_back(ms_of([&] {
      auto made = gpu::ctx::Gpu::create(gpu::backend::kCompiled, true);
      if (!made) {
        std::printf("no GPU context: %s\n", made.error().c_str());
        std::exit(0);
      }
      g = std::move(*made);
    }));
  }
  std::printf("adapter: %s (%s, %s)%s\n", g->info().name.c_str(), g->info().backend.c_str(),
              std::string(gpu::vk::device_type_name(g->info().type)).c_str(),
              g->info().type == gpu::vk::DeviceType::Cpu ? " - a software Vulkan driver: GPU figures are processor figures"
                                                         : "");
  std::printf("context creation with the kernel library: %.0f ms (median of 3)\n", median(created));
  std::printf("threads: processor pool %zu, software driver %s\n", base::pool_threads(),
              one_thread ? "1" : (std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "all cores"));

  const pipeline::SharedImage src = source();
  const DevelopSettings s = busy();
  pipeline::RenderRequest r;
  r.width = 2048;
  r.height = 1371;
  r.exact = true;

  const auto gpu_full = [&] {
    auto got = gpu::try_render_on(*g, src, {}, s, r, nullptr);
    if (got.kind != gpu::Outcome::Kind::Rendered) {
      std::printf("GPU render failed: %s\n", got.reason.c_str());
      std::exit(1);
    }
    return std::move(got.rendered->image);
  };
  const auto cpu_full = [&] { return pipeline::render(*src, {}, s, r).image; };
  if (!same_picture(gpu_full(), cpu_full())) {
    std::printf("the two sides differ\n");
    return 1;
  }
  std::vector<double> gt, ct;
  for (int i = 0; i < reps; ++i) {
    gt.push_back(ms_of([&] { (void)gpu_full(); }));
    ct.push_back(ms_of([&] { (void)cpu_full(); }));
  }
  std::printf("full %.4f  (2048 px from 10 MP: gpu %.0f ms, cpu %.0f ms, gpu/cpu)\n", median(gt) / median(ct), median(gt),
              median(ct));

  // Finish only: warm caches, the exposure moved each time.
  pipeline::StageCache gcache(4ull << 30), ccache(4ull << 30);
  DevelopSettings edit = s;
  const auto gpu_finish = [&] {
    auto got = gpu::try_render_on(*g, src, {}, edit, r, &gcache);
    if (got.kind != gpu::Outcome::Kind::Rendered) std::exit(1);
    return std::move(got.rendered->image);
  };
  const auto cpu_finish = [&] { return pipeline::render_cached(src, {}, edit, r, ccache).image; };
  if (!same_picture(gpu_finish(), cpu_finish())) {
    std::printf("the two sides differ (finish)\n");
    return 1;
  }
  gt.clear();
  ct.clear();
  for (int i = 0; i < reps; ++i) {
    edit.light.exposure = 0.05 * (i + 1);
    gt.push_back(ms_of([&] { (void)gpu_finish(); }));
    ct.push_back(ms_of([&] { (void)cpu_finish(); }));
  }
  std::printf("finish %.4f  (warm caches, exposure only: gpu %.0f ms, cpu %.0f ms, gpu/cpu)\n", median(gt) / median(ct),
              median(gt), median(ct));
  return 0;
}
