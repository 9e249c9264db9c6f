// Raw development of a 24-megapixel mosaic: the demosaicing methods (AHD,
// PPG, bilinear, X-Trans) and highlight reconstruction of a heavily clipped
// picture, beside the memory floor of one read and one write pass over a
// 24 MP float RGB image.
//
// With OSPRANE_DEMOSAIC_DNG_DIR set, the mosaics are also written there as
// DNG files (bayer.dng, xtrans.dng, clipped.dng) so that
// bench/demosaic_compare.sh can time dcraw on exactly the same samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "raw/develop/demosaic.h"
#include "raw/develop/highlight.h"
#include "raw/develop/testing/mosaic_dng.h"

namespace {

using namespace osprane;

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// A camera-like scene: smooth gradients, edges, fine texture and noise;
// `gain` above 1 drives large areas into clipping.
std::vector<std::uint16_t> scene_samples(const raw::Cfa& cfa, float gain) {
  std::vector<std::uint16_t> out(std::size_t{kWidth} * kHeight);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const float base = 0.15f + 0.5f * static_cast<float>(x) / kWidth + 0.2f * static_cast<float>(y) / kHeight;
      const float edges = ((x / 97 + y / 61) % 3 == 0) ? 0.25f : 0.0f;
      const float texture = ((x ^ y) & 8) ? 0.04f : 0.0f;
      const float tint[3] = {0.8f, 1.0f, 0.6f};
      float v = (base + edges + texture) * tint[cfa.color_at(x, y)] * gain;
      v += static_cast<float>(noise >> 24) / 256.0f * 0.01f;
      v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
      out[std::size_t{y} * kWidth + x] = static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
    }
  }
  return out;
}

struct Case {
  std::vector<std::uint16_t> samples;
  raw::Normalized normalized;
};

Case make_case(const raw::Cfa& cfa, float gain, const char* dng_name) {
  Case c;
  c.samples = scene_samples(cfa, gain);
  c.normalized.data = raw::F32Samples(c.samples.size());
  for (std::size_t i = 0; i < c.samples.size(); ++i) c.normalized.data[i] = static_cast<float>(c.samples[i]) / 65535.0f;
  c.normalized.cfa = cfa;
  c.normalized.width = kWidth;
  c.normalized.height = kHeight;
  if (const char* dir = std::getenv("OSPRANE_DEMOSAIC_DNG_DIR")) {
    const auto bytes = raw::develop_testing::mosaic_dng(c.samples, kWidth, kHeight, cfa);
    std::ofstream(std::string(dir) + "/" + dng_name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return c;
}

const Case& bayer() {
  static const Case c = make_case(raw::Cfa::bayer_static("RGGB"), 1.0f, "bayer.dng");
  return c;
}
const Case& xtrans() {
  static const Case c = make_case(raw::Cfa::xtrans(), 1.0f, "xtrans.dng");
  return c;
}
// Exposed about 1.3 stops over: roughly a third of the pixels have a
// clipped channel.
const Case& clipped() {
  static const Case c = make_case(raw::Cfa::bayer_static("RGGB"), 1.6f, "clipped.dng");
  return c;
}

void run_demosaic(benchmark::State& state, const Case& c, std::uint8_t level) {
  for (auto _ : state) {
    auto out = raw::demosaic::demosaic(c.normalized, level);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

void BM_Ahd24MP(benchmark::State& state) { run_demosaic(state, bayer(), 2); }
void BM_Ppg24MP(benchmark::State& state) { run_demosaic(state, bayer(), 1); }
void BM_Bilinear24MP(benchmark::State& state) { run_demosaic(state, bayer(), 0); }
void BM_XTrans24MP(benchmark::State& state) { run_demosaic(state, xtrans(), 2); }

// The camera RGB of the clipped scene, balanced for its tint.
void BM_Highlight24MP(benchmark::State& state) {
  const raster::Image<raster::Rgb> developed = raw::demosaic::demosaic(clipped().normalized, 0);
  const std::array<float, 3> multipliers = {1.25f, 1.0f, 1.6667f};
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    raster::Image<raster::Rgb> image = developed;
    state.ResumeTiming();
    found = raw::highlight::reconstruct_with(image, multipliers, {1.0f, 1.0f, 1.0f}, 0.99f);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.counters["clipped_share"] = static_cast<double>(found) / (double{kWidth} * kHeight);
}

// One read pass and one write pass over 24 MP float RGB: what any method
// producing a new image must at least spend.
void BM_MemoryFloor24MP(benchmark::State& state) {
  const raster::Image<raster::Rgb> source{raster::PixelList<raster::Rgb>(std::size_t{kWidth} * kHeight), kWidth,
                                          kHeight};
  for (auto _ : state) {
    auto copy = raster::map(source, [](const raster::Rgb& p) { return p; });
    benchmark::DoNotOptimize(copy.pixels.data());
  }
}

BENCHMARK(BM_Ahd24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ppg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bilinear24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XTrans24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Highlight24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryFloor24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
