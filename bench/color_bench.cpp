// Colour maths hot paths: the sRGB tables over a 24-megapixel RGB buffer,
// Oklab conversion, curve tables, and the per-photo temperature search.
// Everything here runs on one thread; the raster operations parallelise
// these loops themselves.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "color/cct.h"
#include "color/perceptual.h"
#include "color/spline.h"
#include "color/transfer.h"

namespace {

using namespace osprane::color;

constexpr std::size_t PIXELS = 6000 * 4000;  // 24 megapixels
constexpr std::size_t VALUES = PIXELS * 3;

const std::vector<std::uint8_t>& codes() {
  static const std::vector<std::uint8_t> buffer = [] {
    std::vector<std::uint8_t> b(VALUES);
    std::mt19937 rng(7);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return buffer;
}

std::vector<float>& linear() {
  static std::vector<float> buffer = [] {
    std::vector<float> b(VALUES);
    const DecLut& d = dec_lut();
    const auto& c = codes();
    for (std::size_t i = 0; i < VALUES; ++i) b[i] = d[c[i]];
    return b;
  }();
  return buffer;
}

void BM_DecodeSrgb8_24MP(benchmark::State& state) {
  const auto& in = codes();
  std::vector<float> out(VALUES);
  for (auto _ : state) {
    const DecLut& d = dec_lut();
    const std::uint8_t* src = in.data();
    float* dst = out.data();
    for (std::size_t i = 0; i < VALUES; ++i) dst[i] = d[src[i]];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PIXELS));
  state.counters["Mpx"] = 24;
}
BENCHMARK(BM_DecodeSrgb8_24MP)->Unit(benchmark::kMillisecond);

void BM_EncodeSrgb8_24MP(benchmark::State& state) {
  const auto& in = linear();
  std::vector<std::uint8_t> out(VALUES);
  for (auto _ : state) {
    // Raw pointers: byte stores could otherwise alias the vectors' own
    // pointers and force a reload per value.
    const EncLut& e = enc_lut();
    const float* src = in.data();
    std::uint8_t* dst = out.data();
    for (std::size_t i = 0; i < VALUES; ++i) dst[i] = encode_srgb8(e, src[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PIXELS));
}
BENCHMARK(BM_EncodeSrgb8_24MP)->Unit(benchmark::kMillisecond);

void BM_CurveLut_24MP(benchmark::State& state) {
  const auto& in = linear();
  std::vector<float> out(VALUES);
  const Lut1 lut = MonotoneCurve({{0.0, 0.0}, {0.25, 0.18}, {0.5, 0.55}, {0.8, 0.9}, {1.0, 1.0}}).to_lut(1024);
  for (auto _ : state) {
    const float* src = in.data();
    float* dst = out.data();
    for (std::size_t i = 0; i < VALUES; ++i) dst[i] = sample(lut, src[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PIXELS));
}
BENCHMARK(BM_CurveLut_24MP)->Unit(benchmark::kMillisecond);

void BM_OklabRoundTrip_1MP(benchmark::State& state) {
  constexpr std::size_t N = 1 << 20;
  const auto& in = linear();
  std::vector<float> out(N * 3);
  const OkMats& m = mats();
  for (auto _ : state) {
    for (std::size_t p = 0; p < N; ++p) {
      const auto lab = to_oklab(m, {in[3 * p], in[3 * p + 1], in[3 * p + 2]});
      const auto rgb = from_oklab(m, lab);
      out[3 * p] = rgb[0];
      out[3 * p + 1] = rgb[1];
      out[3 * p + 2] = rgb[2];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}
BENCHMARK(BM_OklabRoundTrip_1MP)->Unit(benchmark::kMillisecond);

void BM_CurveBuildAndTable(benchmark::State& state) {
  for (auto _ : state) {
    const MonotoneCurve c({{0.0, 0.0}, {0.25, 0.18}, {0.5, 0.55}, {0.8, 0.9}, {1.0, 1.0}});
    benchmark::DoNotOptimize(c.to_lut(1024));
  }
}
BENCHMARK(BM_CurveBuildAndTable)->Unit(benchmark::kMicrosecond);

void BM_XyToTempTint(benchmark::State& state) {
  Xy c{0.3457, 0.3585};
  for (auto _ : state) {
    benchmark::DoNotOptimize(xy_to_temp_tint(c));
    c.x += 1e-12;
  }
}
BENCHMARK(BM_XyToTempTint)->Unit(benchmark::kMicrosecond);

}  // namespace
