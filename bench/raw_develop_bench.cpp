// Development of a 24-megapixel mosaic: normalisation of the active area and
// the binned quarter-size preview (f = 4), the per-photo work of loading a
// raw file for a full render and for a quick one.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "raw/binned.h"
#include "raw/normalize.h"
#include "raw/raw_image.h"

namespace {

using namespace osprane;

// A 6000 x 4000 14-bit RGGB mosaic with a smooth scene, some texture and a
// few clipped areas, black 512, white 16383; the usual 24 MP camera file.
const raw::RawImage& mosaic_24mp() {
  static const raw::RawImage image = [] {
    constexpr std::size_t w = 6000, h = 4000;
    raw::RawImage out;
    raw::U16Samples samples = raw::U16Samples::uninitialized(w * h);
    std::uint32_t noise = 12345;
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const std::uint32_t scene = 600 + static_cast<std::uint32_t>((x * 7 + y * 3) % 12000);
        samples[y * w + x] = static_cast<std::uint16_t>(std::min<std::uint32_t>(scene + (noise >> 26), 16383));
      }
    }
    out.data = std::move(samples);
    out.width = w;
    out.height = h;
    out.cfa = raw::Cfa::bayer_static("RGGB");
    out.black = raw::BlackLevel::uniform(512);
    out.white = {16383};
    out.active_area = {8, 8, w - 16, h - 16};
    out.crop = {0, 0, w - 16, h - 16};
    out.bits_per_sample = 14;
    return out;
  }();
  return image;
}

void BM_Normalized24MP(benchmark::State& state) {
  const raw::RawImage& image = mosaic_24mp();
  for (auto _ : state) {
    auto n = raw::normalized(image);
    benchmark::DoNotOptimize(n->data.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(image.width * image.height));
}
BENCHMARK(BM_Normalized24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormalizedPatternBlack24MP(benchmark::State& state) {
  raw::RawImage image = mosaic_24mp();
  image.black = raw::BlackLevel{{510, 512, 514, 516}, 2, 2, {}, {}};
  for (auto _ : state) {
    auto n = raw::normalized(image);
    benchmark::DoNotOptimize(n->data.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(image.width * image.height));
}
BENCHMARK(BM_NormalizedPatternBlack24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevelopBinned24MP(benchmark::State& state) {
  const raw::RawImage& image = mosaic_24mp();
  const auto f = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto binned = raw::develop_binned(image, f, 0.99f);
    benchmark::DoNotOptimize((*binned)->pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(image.width * image.height));
}
BENCHMARK(BM_DevelopBinned24MP)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
