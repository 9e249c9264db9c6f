// The processor render: the finish stage of an unedited 24 MP picture
// (compared with `vips icc_transform` of the same float image by
// bench/render_compare.sh), and a whole render of the colour-chart DNG from
// its bytes (decode, develop, render).
//
// Set OSPRANE_RENDER_BENCH_DIR to have the 24 MP linear picture written
// there as raw little-endian floats (linear.raw, 6000 × 4000 × 3) for the
// peer to read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pipeline/finish.h"
#include "pipeline/render.h"
#include "pipeline/source.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;

constexpr std::size_t kWidth = 6000, kHeight = 4000;

// A linear working picture with noise and structure, the same on every run.
const std::shared_ptr<const raster::Image<raster::Rgb>>& photo() {
  static const auto image = [] {
    auto img = std::make_shared<raster::Image<raster::Rgb>>(raster::from_fn(kWidth, kHeight, [](std::size_t x, std::size_t y) {
      const std::uint32_t h = static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u);
      const float n = static_cast<float>(h >> 20) / 4096.0f;
      const float ramp = static_cast<float>((x + y) % 1024) / 1024.0f;
      return raster::Rgb{0.05f + 0.5f * ramp + 0.1f * n, 0.08f + 0.3f * n, 0.02f + 0.6f * (1.0f - ramp)};
    }));
    if (const char* dir = std::getenv("OSPRANE_RENDER_BENCH_DIR"); dir && *dir) {
      std::ofstream out(fs::path(dir) / "linear.raw", std::ios::binary);
      out.write(reinterpret_cast<const char*>(img->pixels.data()),
                static_cast<std::streamsize>(img->pixels.size() * sizeof(raster::Rgb)));
    }
    return std::shared_ptr<const raster::Image<raster::Rgb>>(std::move(img));
  }();
  return image;
}

void BM_FinishUnedited24MP(benchmark::State& state) {
  const develop::settings::DevelopSettings settings;
  const auto frame = pipeline::geometry::Frame::with_lens(kWidth, kHeight, settings, true, nullptr);
  pipeline::prepare::Planes planes = pipeline::prepare::Planes::fresh(1, 2);
  const pipeline::Prepared prepared =
      pipeline::prepare::prepare(photo(), settings, frame, true, planes, nullptr, static_cast<double>(kWidth));
  for (auto _ : state) {
    auto out = pipeline::finish::finish(prepared, settings, frame, {}, pipeline::OutputSpace::Srgb, std::nullopt,
                                        std::nullopt);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight));
}
BENCHMARK(BM_FinishUnedited24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// OSPRANE_SHARED_DATA, else ../shared/data seen from the working folder.
std::optional<fs::path> shared_data() {
  if (const char* env = std::getenv("OSPRANE_SHARED_DATA"); env && *env) return fs::path(env);
  for (const char* candidate : {"../shared/data", "../../shared/data", "../../../shared/data"})
    if (fs::is_directory(candidate)) return fs::path(candidate);
  return std::nullopt;
}

void BM_RenderChartDng(benchmark::State& state) {
  const auto data = shared_data();
  if (!data) {
    state.SkipWithError("shared sample files are absent (set OSPRANE_SHARED_DATA)");
    return;
  }
  std::ifstream in(*data / "dng/tinydng_colorchart.dng", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const develop::settings::DevelopSettings settings;
  for (auto _ : state) {
    auto source = pipeline::load_source(bytes);
    if (!source) {
      state.SkipWithError(source.error().c_str());
      return;
    }
    pipeline::RenderRequest r;
    r.width = source->image->width;
    r.height = source->image->height;
    r.exact = true;
    auto out = pipeline::render(*source->image, source->info, settings, r);
    benchmark::DoNotOptimize(out.image.pixels.data());
  }
}
BENCHMARK(BM_RenderChartDng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
