// The file module in process, for profiling: the 512-pixel thumbnail of a
// synthetic 24 MP DNG through its embedded 1620 x 1080 preview, and full
// loads of that DNG at 512, 2560 and full size, on the pool and on one
// thread. files_compare sets the same work beside the command-line peers.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/parallel.h"
#include "engine/files.h"
#include "engine/testing/dng_files.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;

// The DNG written once per process to a temporary file.
const std::string& dng_path() {
  static const std::string path = [] {
    const fs::path p = fs::temp_directory_path() / ("osprane_files_bench_" + std::to_string(::getpid()) + ".dng");
    engine::file_fixtures::DngSpec shape;
    shape.width = 6000;
    shape.height = 4000;
    const auto bytes = engine::file_fixtures::front_loaded_dng(shape, 1620, 1080);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p.string();
  }();
  // Removed at exit, after the string itself may be gone: a copy of its own.
  static const struct Remover {
    std::string path;
    ~Remover() { std::error_code ec; fs::remove(path, ec); }
  } remover{path};
  return path;
}

void BM_Thumbnail(benchmark::State& state) {
  const auto loader = engine::files::fs_preview_loader();
  std::optional<base::PoolThreadLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  const auto edge = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto image = loader(dng_path(), edge);
    if (!image) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_Thumbnail)->Args({512, 0})->Args({512, 1})->Args({405, 1})->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  std::optional<base::PoolThreadLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  const auto edge = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto loaded = engine::files::load(dng_path(), edge);
    if (!loaded) state.SkipWithError("no load");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_Load)
    ->Args({512, 0})
    ->Args({2560, 0})
    ->Args({6000, 0})
    ->Args({6000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
