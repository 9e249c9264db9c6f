#include "gpu/render/filters.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "gpu/testing/shared_gpu.h"
#include "pipeline/filters.h"
#include "pipeline/prepare.h"
#include "raster/blur.h"

namespace osprane::gpu::render {
namespace {

using Plane = raster::Image<float>;

// A log-luminance-like plane: smooth gradients, edges and noise in [-8, 4].
Plane log_plane(std::size_t w, std::size_t h, unsigned seed) {
  Plane p{raster::PixelList<float>(w * h), w, h};
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const float base = -2.0f + 3.0f * std::sin(0.03f * static_cast<float>(x)) * std::cos(0.02f * static_cast<float>(y));
      const float edge = (x * 3 > w && y * 2 < h) ? 2.5f : 0.0f;
      p.pixels[y * w + x] = base + edge + noise(rng);
    }
  }
  return p;
}

std::vector<std::uint32_t> words_of(std::span<const float> v) {
  std::vector<std::uint32_t> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = std::bit_cast<std::uint32_t>(v[i]);
  return out;
}

float max_diff(std::span<const float> a, std::span<const float> b) {
  EXPECT_EQ(a.size(), b.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

struct Size {
  std::size_t w, h;
};
// The sizes of the comparisons; OSPRANE_GPU_TEST_SMALL stops them at 64 x 48
// (the run under the validation layer).
std::vector<Size> sizes() {
  std::vector<Size> out = {{1, 1}, {2, 3}, {17, 9}, {64, 48}};
  if (!std::getenv("OSPRANE_GPU_TEST_SMALL")) out.push_back({1000, 667});
  return out;
}

// Runs `record` in a render scope and reads n floats of its result back.
template <class F>
std::vector<float> on_gpu(ctx::Gpu& gpu, std::size_t n, F&& record) {
  ctx::RenderScope scope(gpu);
  auto scopes = ctx::ErrorScopes::push(gpu.device());
  Cx cx(gpu);
  Buf out = record(cx);
  std::vector<float> values = cx.read<float>(out, n);
  EXPECT_FALSE(scopes.pop().has_value());
  const auto failure = ctx::take_failure();
  EXPECT_FALSE(failure.has_value()) << failure->message;
  return values;
}

TEST(GpuFilters, TapTableLayout) {
  const auto t = taps(4, 2, raster::ResampleFilter::Box);
  const auto w = raster::weights(4, 2, raster::ResampleFilter::Box);
  ASSERT_EQ(t.size(), 6 + w[0].weights.size() + w[1].weights.size());
  EXPECT_EQ(t[2], 6u);
  EXPECT_EQ(t[5], 6u + w[0].weights.size());
  EXPECT_EQ(std::bit_cast<float>(t[6]), w[0].weights[0]);
}

TEST(GpuFilters, MapGridAndGaussianPasses) {
  EXPECT_EQ(map_groups(0), (ctx::Groups{1, 1, 1}));
  EXPECT_EQ(map_groups(256), (ctx::Groups{1, 1, 1}));
  EXPECT_EQ(map_groups(257), (ctx::Groups{2, 1, 1}));
  EXPECT_EQ(map_groups(256ull * 32768 + 1), (ctx::Groups{32768, 2, 1}));
  EXPECT_TRUE(gaussian_passes(100, 100, 0.3f).empty());
  EXPECT_TRUE(gaussian_passes(0, 100, 5.0f).empty());
  EXPECT_TRUE(gaussian_passes(100, 100, std::nanf("")).empty());
  const auto radii = raster::radii_for(100, 100, 8.0f);
  ASSERT_TRUE(radii.has_value());
  const auto passes = gaussian_passes(100, 100, 8.0f);
  ASSERT_EQ(passes.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(passes[i], std::make_pair(false, (*radii)[i]));
    EXPECT_EQ(passes[i + 3], std::make_pair(true, (*radii)[i]));
  }
  // A small sigma whose boxes are 0, 0, 1 runs one pass each way.
  for (float s = 0.31f; s < 1.0f; s += 0.01f) {
    const auto r = raster::radii_for(100, 100, s);
    if (r && (*r)[0] == 0 && (*r)[1] == 0 && (*r)[2] == 1) {
      EXPECT_EQ(gaussian_passes(100, 100, s), (std::vector<std::pair<bool, std::size_t>>{{false, 1}, {true, 1}}));
      break;
    }
  }
}

TEST(GpuFilters, SameSizeResizeAndSmallSigmaAreCopies) {
  OSPRANE_NEED_GPU(gpu);
  const Plane p = log_plane(8, 5, 1);
  const auto words = words_of(p.pixels);
  const auto same = on_gpu(*gpu, 40, [&](Cx& cx) {
    Buf src = cx.gpu().upload(words);
    Buf out = resize(cx, src, 8, 5, 8, 5, 1, raster::ResampleFilter::Triangle);
    EXPECT_NE(out.raw().id(), src.raw().id());
    return out;
  });
  EXPECT_EQ(max_diff(same, p.pixels), 0.0f);
  const auto copy = on_gpu(*gpu, 40, [&](Cx& cx) { return gaussian(cx, cx.gpu().upload(words), 8, 5, 1, 0.3f); });
  EXPECT_EQ(max_diff(copy, p.pixels), 0.0f);
}

TEST(GpuFilters, ResizeMatchesTheProcessor) {
  OSPRANE_NEED_GPU(gpu);
  const struct {
    Size from, to;
  } all[] = {{{1, 1}, {3, 2}}, {{17, 9}, {5, 4}}, {{64, 48}, {100, 70}}, {{1000, 667}, {333, 222}}};
  const std::span cases(all, std::getenv("OSPRANE_GPU_TEST_SMALL") ? 3 : 4);
  for (auto filter : {raster::ResampleFilter::Box, raster::ResampleFilter::Triangle, raster::ResampleFilter::Mitchell}) {
    for (const auto& c : cases) {
      const Plane p = log_plane(c.from.w, c.from.h, 2);
      const Plane want = raster::resize(p, c.to.w, c.to.h, filter);
      const auto got = on_gpu(*gpu, c.to.w * c.to.h, [&](Cx& cx) {
        return resize(cx, cx.gpu().upload(words_of(p.pixels)), c.from.w, c.from.h, c.to.w, c.to.h, 1, filter);
      });
      EXPECT_LE(max_diff(got, want.pixels), 1e-4f) << static_cast<int>(filter) << " " << c.from.w << "x" << c.from.h;
    }
  }
}

TEST(GpuFilters, GaussianMatchesTheProcessorForOneToThreeChannels) {
  OSPRANE_NEED_GPU(gpu);
  for (const Size s : sizes()) {
    for (float sigma : {0.8f, 3.0f, 8.0f}) {
      const Plane p = log_plane(s.w, s.h, 3);
      const Plane want = raster::gaussian(p, sigma);
      const auto got = on_gpu(*gpu, s.w * s.h, [&](Cx& cx) {
        return gaussian(cx, cx.gpu().upload(words_of(p.pixels)), s.w, s.h, 1, sigma);
      });
      EXPECT_LE(max_diff(got, want.pixels), 1e-4f) << s.w << "x" << s.h << " sigma " << sigma;
    }
  }
  // Three channels against the processor's RGB blur; two against two planes.
  const Size s{64, 48};
  raster::Image<raster::Rgb> rgb{raster::PixelList<raster::Rgb>(s.w * s.h), s.w, s.h};
  const Plane r = log_plane(s.w, s.h, 4), g = log_plane(s.w, s.h, 5), b = log_plane(s.w, s.h, 6);
  std::vector<float> inter3, inter2;
  for (std::size_t i = 0; i < s.w * s.h; ++i) {
    rgb.pixels[i] = raster::Rgb{r.pixels[i], g.pixels[i], b.pixels[i]};
    inter3.insert(inter3.end(), {r.pixels[i], g.pixels[i], b.pixels[i]});
    inter2.insert(inter2.end(), {r.pixels[i], g.pixels[i]});
  }
  const auto want3 = raster::gaussian(rgb, 5.0f);
  const auto want_r = raster::gaussian(r, 5.0f), want_g = raster::gaussian(g, 5.0f);
  const auto got3 = on_gpu(*gpu, 3 * s.w * s.h, [&](Cx& cx) { return gaussian(cx, cx.gpu().upload(words_of(inter3)), s.w, s.h, 3, 5.0f); });
  const auto got2 = on_gpu(*gpu, 2 * s.w * s.h, [&](Cx& cx) { return gaussian(cx, cx.gpu().upload(words_of(inter2)), s.w, s.h, 2, 5.0f); });
  float worst = 0.0f;
  for (std::size_t i = 0; i < s.w * s.h; ++i) {
    const auto& w = want3.pixels[i];
    worst = std::max({worst, std::abs(got3[3 * i] - w[0]), std::abs(got3[3 * i + 1] - w[1]), std::abs(got3[3 * i + 2] - w[2]),
                      std::abs(got2[2 * i] - want_r.pixels[i]), std::abs(got2[2 * i + 1] - want_g.pixels[i])});
  }
  EXPECT_LE(worst, 1e-4f);
}

TEST(GpuFilters, GuidedFamilyMatchesTheProcessor) {
  OSPRANE_NEED_GPU(gpu);
  for (const Size s : sizes()) {
    const Plane p = log_plane(s.w, s.h, 7);
    const auto words = words_of(p.pixels);
    const std::size_t n = s.w * s.h;
    for (float r : {2.0f, 5.0f, 6.0f, 24.0f}) {
      const float eps = 0.35f;
      // The processor's horizontal box passes carry one running sum along
      // the whole row, whose rounding drifts by up to ten times that of the
      // window sum box_h forms afresh at every pixel (5e-5 against 5e-6 on
      // one pass over the squared 1000-wide rows). The variance s - m²
      // magnifies that drift most with the narrowest boxes: 1.33e-4 at one
      // pixel of the 1000 x 667 plane at r = 2, 5.3e-5 at most elsewhere.
      const float tolerance = r < 3.0f ? 2e-4f : 1e-4f;
      const Plane want = pipeline::filters::guided(p, r, eps);
      const auto got = on_gpu(*gpu, n, [&](Cx& cx) { return guided(cx, cx.gpu().upload(words), s.w, s.h, r, eps); });
      EXPECT_LE(max_diff(got, want.pixels), tolerance) << "guided " << s.w << "x" << s.h << " r " << r;
      const Plane want_fast = pipeline::filters::guided_fast(p, r, eps);
      const auto got_fast = on_gpu(*gpu, n, [&](Cx& cx) { return guided_fast(cx, cx.gpu().upload(words), s.w, s.h, r, eps); });
      EXPECT_LE(max_diff(got_fast, want_fast.pixels), tolerance) << "guided_fast " << s.w << "x" << s.h << " r " << r;
    }
  }
}

TEST(GpuFilters, ToneBaseAndTheExactMedian) {
  OSPRANE_NEED_GPU(gpu);
  for (const Size s : sizes()) {
    const Plane p = log_plane(s.w, s.h, 8);
    const auto words = words_of(p.pixels);
    const std::size_t n = s.w * s.h;
    for (std::uint32_t k : {1u, 3u, 30u}) {
      const Plane want_median = pipeline::filters::median_hv(p, std::min(k, 24u));
      const auto got_median = on_gpu(*gpu, n, [&](Cx& cx) {
        Buf src = cx.gpu().upload(words);
        const std::uint32_t params[] = {static_cast<std::uint32_t>(s.w), static_cast<std::uint32_t>(s.h), 1, k};
        Buf across = cx.gpu().buffer(n);
        const ctx::Groups g = ctx::groups2(static_cast<std::uint32_t>(s.w), static_cast<std::uint32_t>(s.h), 16, 16);
        cx.run("median_h", params, {&src, &across}, g);
        Buf out = cx.gpu().buffer(n);
        cx.run("median_v", params, {&across, &out}, g);
        return out;
      });
      EXPECT_EQ(max_diff(got_median, want_median.pixels), 0.0f) << s.w << "x" << s.h << " k " << k;
    }
    for (std::uint32_t k : {0u, 2u}) {
      const Plane want = pipeline::prepare::tone_base(p, k, 12.0f);
      const auto got = on_gpu(*gpu, n, [&](Cx& cx) { return tone_base(cx, cx.gpu().upload(words), s.w, s.h, k, 12.0f); });
      EXPECT_LE(max_diff(got, want.pixels), 1e-4f) << "tone_base " << s.w << "x" << s.h << " k " << k;
    }
  }
}

TEST(GpuFilters, RepeatedRendersAllocateNothingNew) {
  OSPRANE_NEED_GPU(gpu);
  const Plane p = log_plane(200, 150, 9);
  const auto words = words_of(p.pixels);
  const auto render = [&] {
    (void)on_gpu(*gpu, 200 * 150, [&](Cx& cx) { return guided_fast(cx, cx.gpu().upload(words), 200, 150, 12.0f, 0.35f); });
  };
  render();
  (void)gpu->device().poll(true, std::chrono::seconds(60));
  render();
  (void)gpu->device().poll(true, std::chrono::seconds(60));
  const std::uint64_t before = ctx::allocated_bytes();
  render();
  // Uploads are always new buffers: the input and the four tap tables of
  // the factor-4 shrink and stretch. Everything else comes from the pool.
  std::size_t uploaded = words.size();
  for (auto [from, to, f] : {std::tuple{200, 50, raster::ResampleFilter::Box}, {150, 38, raster::ResampleFilter::Box},
                             {50, 200, raster::ResampleFilter::Triangle}, {38, 150, raster::ResampleFilter::Triangle}}) {
    uploaded += taps(from, to, f).size();
  }
  EXPECT_LE(ctx::allocated_bytes(), before + 4 * uploaded);
}

}  // namespace
}  // namespace osprane::gpu::render
