// Every raster operation must give the same bits with one pool thread as
// with eight: rows, groups, strips and bands may run in any order and on any
// worker, but no result may depend on it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "base/parallel.h"
#include "raster/blur.h"
#include "raster/crop.h"
#include "raster/histogram.h"
#include "raster/image.h"
#include "raster/orient.h"
#include "raster/resample.h"
#include "raster/sample.h"

namespace osprane::raster {
namespace {

template <class P>
bool same_bits(const Image<P>& a, const Image<P>& b) {
  return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(P)) == 0;
}
bool same_bits(const Histogram& a, const Histogram& b) { return a == b; }
bool same_bits(const Rgb& a, const Rgb& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class R>
void expect_thread_invariant(const char* name, const std::function<R()>& op) {
  R one, eight;
  {
    base::PoolThreadLimit limit(1);
    one = op();
  }
  {
    base::PoolThreadLimit limit(8);
    eight = op();
  }
  EXPECT_TRUE(same_bits(one, eight)) << name;
}

// Photo-like values with NaN, infinities, negatives and values above 1 mixed
// in, large enough that the pool splits every loop.
struct Inputs {
  Image<Rgb> rgb;
  Image<Rgba> rgba;
  Image<float> grey;
  Image<Rgba8> bytes;
  Inputs() {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-0.2f, 4.0f);
    auto value = [&]() {
      const unsigned pick = rng() % 500;
      if (pick == 0) return std::numeric_limits<float>::quiet_NaN();
      if (pick == 1) return std::numeric_limits<float>::infinity();
      return dist(rng);
    };
    rgb = from_fn(301, 203, [&](std::size_t, std::size_t) { return Rgb{value(), value(), value()}; });
    rgba = from_fn(157, 131, [&](std::size_t, std::size_t) { return Rgba{value(), value(), value(), value()}; });
    grey = from_fn(333, 97, [&](std::size_t, std::size_t) { return value(); });
    bytes = from_fn(1501, 1003, [&](std::size_t, std::size_t) {
      return Rgba8{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
    });
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

TEST(ThreadInvariance, PixelConstructionsAndConversions) {
  const Inputs& in = inputs();
  expect_thread_invariant<Image<Rgb>>("to_linear", [&] { return to_linear(in.bytes); });
  expect_thread_invariant<Image<Rgba8>>("to_srgb8", [&] { return to_srgb8(in.rgb); });
  expect_thread_invariant<Image<float>>("luminance", [&] { return luminance(in.rgb); });
  expect_thread_invariant<Image<float>>("map", [&] { return map(in.rgb, [](const Rgb& p) { return p[0] * p[2]; }); });
  expect_thread_invariant<Image<Rgb>>("map_in_place", [&] {
    Image<Rgb> copy = in.rgb;
    map_in_place(copy, [](const Rgb& p) { return Rgb{p[1] - p[0], p[2] * 0.3f, p[0]}; });
    return copy;
  });
  expect_thread_invariant<Image<float>>("zip_map", [&] {
    const Image<float> other = map(in.grey, [](float v) { return 1.0f - v; });
    return zip_map(in.grey, other, [](float a, float b) { return base::nan_max(a, b); });
  });
  expect_thread_invariant<Image<Rgba8>>("from_bytes", [&] { return *from_bytes(1501, 1003, as_bytes(in.bytes)); });
  expect_thread_invariant<Image<Rgb>>("from_fn", [&] {
    return from_fn(40, 30, [](std::size_t x, std::size_t y) { return Rgb{float(x) / 3.0f, float(y), 0.0f}; });
  });
}

TEST(ThreadInvariance, OrientationCropAndSampling) {
  const Inputs& in = inputs();
  for (geom::Orientation o : geom::kAllOrientations) {
    expect_thread_invariant<Image<Rgb>>("oriented", [&] { return oriented(in.rgb, o); });
    expect_thread_invariant<Image<std::uint8_t>>("into_oriented", [&] {
      return into_oriented(map(in.bytes, [](const Rgba8& p) { return p[1]; }), o);
    });
  }
  expect_thread_invariant<Image<float>>("rotate_cw", [&] { return rotate_cw(in.grey); });
  expect_thread_invariant<Image<Rgba8>>("crop", [&] { return crop(in.bytes, 17, 33, 700, 2000); });
  expect_thread_invariant<Image<Rgb>>("into_crop", [&] { return into_crop(Image<Rgb>(in.rgb), 3, 5, 100, 100); });
  expect_thread_invariant<Rgb>("sample_bilinear", [&] { return sample_bilinear(in.rgb, 100.3f, 7.7f); });
}

TEST(ThreadInvariance, Resampling) {
  const Inputs& in = inputs();
  using F = ResampleFilter;
  for (F filter : {F::Box, F::Triangle, F::Mitchell, F::Lanczos3}) {
    expect_thread_invariant<Image<Rgb>>("resize rgb down", [&] { return resize(in.rgb, 97, 61, filter); });
    expect_thread_invariant<Image<Rgb>>("resize rgb up", [&] { return resize(in.rgb, 450, 260, filter); });
    expect_thread_invariant<Image<Rgba>>("resize rgba", [&] { return resize(in.rgba, 80, 200, filter); });
    expect_thread_invariant<Image<float>>("resize grey", [&] { return resize(in.grey, 100, 100, filter); });
    expect_thread_invariant<Image<Rgb>>("fit", [&] { return fit(in.rgb, 64, 64, filter); });
    expect_thread_invariant<Image<float>>("fit grey", [&] { return fit(in.grey, 200, 50, filter); });
  }
  expect_thread_invariant<Image<float>>("half", [&] { return half(in.grey); });
}

TEST(ThreadInvariance, Blur) {
  const Inputs& in = inputs();
  for (float sigma : {0.7f, 1.0f, 2.0f, 4.5f, 10.0f, 150.0f}) {
    expect_thread_invariant<Image<Rgb>>("gaussian rgb", [&] { return gaussian(in.rgb, sigma); });
    expect_thread_invariant<Image<float>>("gaussian grey", [&] { return gaussian(in.grey, sigma); });
  }
}

TEST(ThreadInvariance, BlurWithALastBandOfOneRow) {
  const Image<Rgb> tall = crop(inputs().rgb, 0, 0, 301, 33);
  for (float sigma : {1.0f, 3.0f, 20.0f})
    expect_thread_invariant<Image<Rgb>>("gaussian 33 rows", [&] { return gaussian(tall, sigma); });
}

TEST(ThreadInvariance, Histograms) {
  const Inputs& in = inputs();
  expect_thread_invariant<Histogram>("of_srgb8", [&] { return Histogram::of_srgb8(in.bytes); });
  expect_thread_invariant<Histogram>("of_hdr", [&] { return Histogram::of_hdr(in.rgb.pixels, 5.0f); });
}

}  // namespace
}  // namespace osprane::raster
