// The local-adjustment prepare stage (tone base, clarity, texture and
// dehaze planes, log luminance) and noise reduction (luminance and colour)
// on the shared pool, at a 2048-pixel preview and at 24 MP, against the
// memory floor: one read and one write pass over the same float RGB image,
// run the same way. The last benchmark prints the multiples of the floor,
// by wall-clock time and by processor time summed over all threads (the
// latter stays meaningful when other work shares the machine).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>

#include "base/parallel.h"
#include "develop/settings.h"
#include "pipeline/geometry.h"
#include "pipeline/noise_reduction.h"
#include "pipeline/prepare.h"
#include "raster/image.h"

namespace {

using namespace osprane;
using raster::Image;
using raster::Rgb;

struct Size {
  std::size_t w, h;
  const char* name;
};
constexpr Size kSizes[] = {{2048, 1365, "2048 px"}, {6000, 4000, "24 MP"}};

const Image<Rgb>& source(std::size_t index) {
  static std::map<std::size_t, Image<Rgb>> images;
  auto& image = images[index];
  if (image.pixels.empty()) {
    const Size s = kSizes[index];
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(0.9f, 1.1f);
    image = raster::from_fn(s.w, s.h, [&](std::size_t x, std::size_t y) {
      const float u = static_cast<float>(x) / static_cast<float>(s.w), v = static_cast<float>(y) / static_cast<float>(s.h);
      const float grid = ((x / 97 + y / 89) % 2) ? 0.15f : 0.0f;
      return Rgb{(0.05f + 0.6f * u + grid) * noise(rng), (0.08f + 0.4f * v) * noise(rng),
                 (0.3f - 0.2f * u * v + grid) * noise(rng)};
    });
  }
  return image;
}

develop::settings::DevelopSettings settings() {
  develop::settings::DevelopSettings s;
  s.light.highlights = -40;
  s.light.shadows = 30;
  s.effects.clarity = 25;
  s.effects.texture = 15;
  s.effects.dehaze = 20;
  s.detail.nr_luminance = 40;
  s.detail.nr_color = 30;
  return s;
}

std::map<std::string, double> seconds;      // wall clock per run
std::map<std::string, double> cpu_seconds;  // processor time of every thread per run

double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Benchmarks take the size index and a thread count (0: the whole pool);
// results are kept under "<what> <size> <threads>".
std::string key_of(const char* what, const benchmark::State& state) {
  return std::string(what) + " " + kSizes[state.range(0)].name + " " + std::to_string(state.range(1));
}

// Times `step` alone; `setup` runs before each step outside the clock.
template <class Step, class Setup = void (*)()>
void timed(benchmark::State& state, const std::string& key, Step&& step, Setup&& setup = [] {}) {
  std::optional<base::PoolThreadLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  double total = 0.0, cpu = 0.0;
  std::size_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup();
    state.ResumeTiming();
    const double cpu_start = process_cpu();
    const auto start = std::chrono::steady_clock::now();
    step();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += process_cpu() - cpu_start;
    ++runs;
  }
  seconds[key] = total / static_cast<double>(runs);
  cpu_seconds[key] = cpu / static_cast<double>(runs);
  state.counters["threads"] = static_cast<double>(base::pool_threads());
}

void BM_MemoryFloor(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const Image<Rgb>& in = source(index);
  Image<Rgb> out{raster::PixelList<Rgb>(in.pixels.size()), in.width, in.height};
  timed(state, key_of("floor", state), [&] {
    raster::par_rows(out.pixels, in.width, [&](std::size_t y, std::span<Rgb> row) {
      const Rgb* src = in.pixels.data() + y * in.width;
      for (std::size_t x = 0; x < row.size(); ++x) row[x] = src[x];
    });
    benchmark::DoNotOptimize(out.pixels.data());
  });
}
BENCHMARK(BM_MemoryFloor)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoiseReduction(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const auto params = pipeline::noise_reduction::nr_params(settings(), 1.0f);
  Image<Rgb> work;
  timed(
      state, key_of("nr", state), [&] { pipeline::noise_reduction::apply_nr(work, params); },
      [&] { work = source(index); });
}
BENCHMARK(BM_NoiseReduction)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// One size's prepare inputs: the shared image, the frame and the scale.
struct PrepareInputs {
  std::shared_ptr<const Image<Rgb>> image;
  develop::settings::DevelopSettings settings = ::settings();
  pipeline::geometry::Frame frame;
  double m = 0.0;

  explicit PrepareInputs(std::size_t index) : image(std::make_shared<const Image<Rgb>>(source(index))) {
    frame = pipeline::geometry::Frame::with_lens(image->width, image->height, settings, true, nullptr);
    m = static_cast<double>(std::max(image->width, image->height));
  }
  pipeline::prepare::Prepared run(pipeline::prepare::Planes& planes) const {
    return pipeline::prepare::prepare(image, settings, frame, false, planes, nullptr, m);
  }
};

// Fresh planes every time: log luminance, tone base (median and fast guided
// filter), clarity, texture and dehaze with its airlight.
void BM_PrepareFresh(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const PrepareInputs in(index);
  timed(state, key_of("prepare", state), [&] {
    auto planes = pipeline::prepare::Planes::fresh(1, 1);
    benchmark::DoNotOptimize(in.run(planes));
  });
}
BENCHMARK(BM_PrepareFresh)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The second prepare with the same inputs: every plane is reused.
void BM_PrepareReused(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const PrepareInputs in(index);
  auto planes = pipeline::prepare::Planes::fresh(1, 1);
  in.run(planes);
  timed(state, key_of("reused", state), [&] { benchmark::DoNotOptimize(in.run(planes)); });
}
BENCHMARK(BM_PrepareReused)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ratio(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(seconds.size());
  for (const Size& size : kSizes) {
    for (const char* threads : {"0", "1"}) {
      const auto get = [&](std::map<std::string, double>& m, const char* what) {
        return m[std::string(what) + " " + size.name + " " + threads];
      };
      const double floor = get(seconds, "floor"), cpu_floor = get(cpu_seconds, "floor");
      if (floor <= 0.0 || cpu_floor <= 0.0) continue;
      const double nr = get(seconds, "nr"), prep = get(seconds, "prepare"), reused = get(seconds, "reused");
      const double cpu_nr = get(cpu_seconds, "nr"), cpu_prep = get(cpu_seconds, "prepare");
      const std::size_t pool = threads[0] == '0' ? base::pool_threads() : 1;
      std::printf(
          "%s, %zu thread(s): wall floor %.1f ms, noise reduction %.1f ms (%.1fx), prepare %.1f ms (%.1fx), "
          "together %.1fx; processor time floor %.1f ms, together %.1f ms (%.1fx); reused prepare %.3f ms\n",
          size.name, pool, floor * 1e3, nr * 1e3, nr / floor, prep * 1e3, prep / floor, (nr + prep) / floor,
          cpu_floor * 1e3, (cpu_nr + cpu_prep) * 1e3, (cpu_nr + cpu_prep) / cpu_floor, reused * 1e3);
    }
  }
}
BENCHMARK(BM_Ratio)->Iterations(1);

}  // namespace
