// What fitting a raw's starting colour adds to loading it: the camera-look
// driver on a synthetic 24 MP raw (6000 x 4000 mosaic) without a colour
// matrix in a preview-fit format, so that the whole preview-fit route runs:
// proxies from the binned mosaic and the 1620 x 1080 embedded preview, every
// fit attempt, the partial fit and the spectral fallback. The preview does
// not show the raw's picture, so every attempt is made and refused: the
// slowest path.
// Threads: the shared pool as the loader has it (8 on this machine), and
// one for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>

#include "base/parallel.h"
#include "codecs/decode.h"
#include "engine/camera_preview/proxies.h"
#include "engine/camera_preview/starting_colour.h"
#include "engine/testing/dng_files.h"
#include "raw/decode.h"

namespace {

using namespace osprane;

struct Fixture {
  std::vector<std::uint8_t> bytes;
  raw::RawImage raw;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    engine::file_fixtures::DngSpec shape;
    shape.width = 6000;
    shape.height = 4000;
    Fixture out;
    out.bytes = engine::file_fixtures::front_loaded_dng(shape, 1620, 1080);
    auto decoded = raw::decode(out.bytes);
    if (!decoded) std::abort();
    out.raw = std::move(*decoded);
    out.raw.format = raw::RawFormat::Arw;
    out.raw.color.color_matrix1.reset();
    out.raw.color.color_matrix2.reset();
    out.raw.metadata.model = "Synthetic camera";
    return out;
  }();
  return f;
}

void BM_StartingColour(benchmark::State& state) {
  std::optional<base::PoolThreadLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<std::size_t>(state.range(0)));
  const Fixture& f = fixture();
  for (auto _ : state) {
    raw::RawImage raw = f.raw;  // the spectral route may change it; BM_CopyRaw times the copy
    auto start = engine::camera_preview::starting_colour(raw, f.bytes, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(start);
  }
}
BENCHMARK(BM_StartingColour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The raw copy alone, to subtract from the row above.
void BM_CopyRaw(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    raw::RawImage raw = f.raw;
    benchmark::DoNotOptimize(raw);
  }
}
BENCHMARK(BM_CopyRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
