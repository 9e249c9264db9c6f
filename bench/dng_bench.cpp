// Writing a 24 MP 14-bit RGGB mosaic as a DNG with lossless JPEG tiles and
// with deflate tiles, against LibRaw's unprocessed_raw reading the same file
// back, and our own reader on it.
//
// Throughput is in megabytes of 16-bit samples per second (48 MB for the
// picture) on every side. unprocessed_raw runs as a process: its time
// includes start-up, parsing and writing its PGM output, so it is an upper
// bound on LibRaw's decoding alone. Set OSPRANE_DNG_BENCH_DIR to keep the
// files in that folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "raw/dng/dng_reader.h"
#include "raw/dng/dng_writer.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;
using ByteList = std::vector<std::uint8_t>;

constexpr std::size_t kWidth = 6000, kHeight = 4000;
constexpr std::int64_t kSampleBytes = std::int64_t{kWidth} * kHeight * 2;

// A smooth picture with noise, so that both encoders see camera-like data.
const raw::RawImage& mosaic() {
  static const raw::RawImage image = [] {
    raw::RawImage m;
    raw::U16Samples samples = raw::U16Samples::uninitialized(kWidth * kHeight);
    std::uint32_t state = 12345;
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        state = state * 1664525u + 1013904223u;
        const auto base = static_cast<std::uint32_t>(2048 + 6000 * ((x + 2 * y) % 997) / 997 + 1500 * ((x ^ y) & 1));
        samples[y * kWidth + x] = static_cast<std::uint16_t>(std::min<std::uint32_t>(base + (state >> 26), 16383));
      }
    }
    m.data = std::move(samples);
    m.width = kWidth;
    m.height = kHeight;
    m.cfa = raw::Cfa::bayer_static("RGGB");
    m.black = raw::BlackLevel{{512}, 1, 1, {}, {}};
    m.white = {16000.0f};
    m.bits_per_sample = 14;
    m.active_area = {0, 0, kWidth, kHeight};
    m.crop = m.active_area;
    m.metadata.make = "Canon";
    m.metadata.model = "Canon EOS R5";
    m.color.color_matrix1 = color::Mat3{{{{0.6, -0.1, -0.05}, {-0.4, 1.3, 0.1}, {-0.05, 0.2, 0.6}}}};
    m.color.calibration_illuminant1 = 21;
    m.color.as_shot_neutral = std::array<double, 3>{0.5, 1.0, 0.625};
    return m;
  }();
  return image;
}

raw::dngwrite::DngEncoding encoding(std::int64_t which) {
  if (which == 0) return raw::dngwrite::Lossless{256};
  return raw::dngwrite::Deflate{256, false};
}

const char* name(std::int64_t which) { return which == 0 ? "lossless" : "deflate"; }

fs::path folder() {
  static const fs::path dir = [] {
    if (const char* env = std::getenv("OSPRANE_DNG_BENCH_DIR"); env && *env) return fs::path(env);
    fs::path d = fs::temp_directory_path() / ("osprane_dng_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The file of one encoding, written once.
const fs::path& file(std::int64_t which) {
  static fs::path paths[2];
  if (paths[which].empty()) {
    const auto bytes = raw::dngwrite::write_dng(mosaic(), {std::nullopt, encoding(which), false});
    paths[which] = folder() / (std::string(name(which)) + ".dng");
    std::ofstream(paths[which], std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  return paths[which];
}

void BM_WriteDng(benchmark::State& state) {
  const raw::RawImage& image = mosaic();
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = raw::dngwrite::write_dng(image, {std::nullopt, encoding(state.range(0)), false});
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(name(state.range(0))) + ", " + std::to_string(size / 1000000) + " MB file");
  state.SetBytesProcessed(state.iterations() * kSampleBytes);
}
BENCHMARK(BM_WriteDng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadDngOurs(benchmark::State& state) {
  std::ifstream in(file(state.range(0)), std::ios::binary);
  const ByteList bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    auto image = raw::dng::decode_as(bytes, false, raw::RawFormat::Dng);
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(name(state.range(0)));
  state.SetBytesProcessed(state.iterations() * kSampleBytes);
}
BENCHMARK(BM_ReadDngOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadDngUnprocessedRaw(benchmark::State& state) {
  const fs::path& path = file(state.range(0));
  if (std::system("command -v unprocessed_raw >/dev/null 2>&1") != 0) {
    state.SkipWithError("unprocessed_raw is not installed");
    return;
  }
  const std::string command = "unprocessed_raw -q '" + path.string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Debian's LibRaw exits 0 without output on files it cannot decode.
    const fs::path pgm = path.string() + ".pgm";
    if (status != 0 || !fs::exists(pgm)) {
      state.SkipWithError("unprocessed_raw does not decode this file");
      break;
    }
    fs::remove(pgm);
  }
  state.SetLabel(std::string(name(state.range(0))) + ", process with PGM output");
  state.SetBytesProcessed(state.iterations() * kSampleBytes);
}
BENCHMARK(BM_ReadDngUnprocessedRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
