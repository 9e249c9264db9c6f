// Canon raw decoding.
//
// CR2: a 6000 x 4000 14-bit CR2 written with the project's lossless JPEG
// encoder in Canon's slice layout (two-component frame, slices of 1728,
// 1728 and 2544 samples), decoded whole by us (TIFF, maker note, frame,
// slices, levels) against dcraw (`dcraw -D -4`) and LibRaw on the same
// file. LibRaw's own timing (`dcraw_emu -timing`) gives its unpack time
// alone. dcraw has no timing of its own: its figure is the processor time
// of the whole run (start-up, parsing, decoding and writing the 48 MB of
// output to /dev/null), so that ratio flatters dcraw a little.
//
// CRX: a 6000 x 4000 14-bit picture coded losslessly in four tile columns,
// and the same picture coded with three wavelet levels, decoded with one
// and with eight pool threads.
//
// The mosaic is a smooth synthetic scene with photon and read noise, so
// that the coded data has the statistics of a camera file. The last
// benchmark prints our time over each peer's and the 8-thread over the
// 1-thread CRX time (below 1: faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/parallel.h"
#include "ljpeg/ljpeg_encode.h"
#include "peer_process.h"
#include "raw/codecs/testing/crx_encode.h"
#include "raw/containers/crx_container.h"
#include "raw/decoders/cr2.h"
#include "raw/testing/cr2_file.h"
#include "tiff/tags.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;
using bench::best;
using bench::have;
using bench::record;
using bench::run;
using ByteList = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

std::vector<std::uint16_t> scene() {
  std::vector<std::uint16_t> out(std::size_t{kWidth} * kHeight);
  std::mt19937 rng(7);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float base = 0.5f + 0.25f * std::sin(0.004f * x) * std::cos(0.006f * y) + 0.2f * std::sin(0.05f * (x + y));
      const float signal = base * (0.6f + 0.4f * static_cast<float>((x & 1) + (y & 1)) / 2) * 12000.0f;
      const float noisy = 2048.0f + signal + unit(rng) * std::sqrt(9.0f + 0.8f * signal);
      out[std::size_t{y} * kWidth + x] = static_cast<std::uint16_t>(std::clamp(noisy, 0.0f, 16383.0f));
    }
  }
  return out;
}

struct Inputs {
  ByteList cr2;
  fs::path cr2_path, dir;
  raw::crx_testing::Picture lossless, wavelet;
};

Inputs& inputs() {
  static Inputs in = [] {
    Inputs r;
    const std::vector<std::uint16_t> mosaic = scene();
    // The CR2 stream holds the slices one after the other, each top to bottom.
    const std::vector<std::uint32_t> widths = {1728, 1728, 2544};
    std::vector<std::uint16_t> stream;
    stream.reserve(mosaic.size());
    std::uint32_t x0 = 0;
    for (std::uint32_t w : widths) {
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        const auto row = mosaic.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * kWidth + x0);
        stream.insert(stream.end(), row, row + w);
      }
      x0 += w;
    }
    raw::testing::Cr2Spec spec;
    spec.stream = ljpeg::encode(stream, kWidth / 2, kHeight, 2, 14, 1, 0);
    spec.slices = std::vector<std::uint16_t>{2, 1728, 2544};
    spec.cfa_code = 1;
    tiff::IfdBuilder maker;
    maker.set(tiff::canon_note_tag::SensorInfo,
              tiff::Value::short_({34, kWidth, kHeight, 0, 0, 72, 12, kWidth - 1, kHeight - 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    spec.maker = maker;
    r.cr2 = raw::testing::write_cr2(spec);
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    r.dir = base / ("osprane_canon_bench_" + std::to_string(::getpid()));
    fs::create_directories(r.dir);
    r.cr2_path = r.dir / "bench.cr2";
    std::ofstream(r.cr2_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.cr2.data()), static_cast<std::streamsize>(r.cr2.size()));
    static fs::path made;  // outlives `in`, whose destructor runs before this handler
    made = r.dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });

    r.lossless = raw::crx_testing::lossless_picture(mosaic, kWidth, kHeight, 1536, kHeight, 14);
    // Wavelet coefficients: each tile's planes as a smooth low band and
    // small details, the shape the codec has to reconstruct.
    r.wavelet = raw::crx_testing::wavelet_picture(kWidth, kHeight, 1536, 14, 2000, false, 3);
    return r;
  }();
  return in;
}

void ours_cr2(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto image = raw::vendor::cr2::decode(in.cr2, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!image) return state.SkipWithError(image.error().message().c_str());
    benchmark::DoNotOptimize(image->data.u16()->data());
    state.SetIterationTime(seconds);
    record("ours_cr2", seconds);
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

void libraw_cr2(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!have("dcraw_emu")) return state.SkipWithError("dcraw_emu (libraw-bin) is not installed");
  for (auto _ : state) {
    std::string out;
    const fs::path developed = in.dir / "out.tiff";
    const double wall = run("dcraw_emu -timing -disinterp -4 -Z '" + developed.string() + "' '" + in.cr2_path.string() +
                                "' 2>&1",
                            &out);
    const auto at = out.find("LibRaw::unpack(): ");
    if (wall < 0 || at == std::string::npos) return state.SkipWithError(("dcraw_emu failed: " + out).c_str());
    const double seconds = std::strtod(out.c_str() + at + 18, nullptr) / 1000.0;
    state.SetIterationTime(seconds);
    state.counters["process_s"] = wall;
    record("libraw_cr2", seconds);
  }
}

void dcraw_cr2(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!have("dcraw")) return state.SkipWithError("dcraw is not installed");
  for (auto _ : state) {
    double cpu = 0;
    if (run("dcraw -D -4 -c '" + in.cr2_path.string() + "' >/dev/null", nullptr, &cpu) < 0) {
      return state.SkipWithError("dcraw failed");
    }
    state.SetIterationTime(cpu);
    record("dcraw_cr2", cpu);
  }
}

void ours_crx(benchmark::State& state, raw::crx_testing::Picture Inputs::*picture, const char* name, std::size_t threads) {
  const raw::crx_testing::Picture& p = inputs().*picture;
  base::PoolThreadLimit limit(threads);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto samples = raw::vendor::crx::decode(p.bytes, p.compression);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!samples) return state.SkipWithError(samples.error().message().c_str());
    benchmark::DoNotOptimize(samples->data());
    state.SetIterationTime(seconds);
    record(name, seconds);
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

void ratios(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(best().size());
  auto ratio = [&](const char* counter, const char* mine, const char* theirs) {
    const auto a = best().find(mine), b = best().find(theirs);
    if (a != best().end() && b != best().end()) state.counters[counter] = a->second / b->second;
  };
  ratio("cr2/libraw_unpack", "ours_cr2", "libraw_cr2");
  ratio("cr2/dcraw_run_cpu", "ours_cr2", "dcraw_cr2");
  ratio("crx_lossless_8/1", "crx_lossless_8", "crx_lossless_1");
  ratio("crx_wavelet_8/1", "crx_wavelet_8", "crx_wavelet_1");
}

BENCHMARK(ours_cr2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(libraw_cr2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(dcraw_cr2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours_crx, lossless_1thread, &Inputs::lossless, "crx_lossless_1", 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours_crx, lossless_8threads, &Inputs::lossless, "crx_lossless_8", 8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours_crx, wavelet_1thread, &Inputs::wavelet, "crx_wavelet_1", 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours_crx, wavelet_8threads, &Inputs::wavelet, "crx_wavelet_8", 8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ratios)->Iterations(1);

}  // namespace
