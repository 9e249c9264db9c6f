// Decoding speed of the JPEG, PNG and WebP decoders on the files named by
// OSPRANE_BENCH_JPEG, OSPRANE_BENCH_PNG and OSPRANE_BENCH_WEBP (written by
// bench/decoders_compare.sh). Benchmarks whose file is not given are skipped.
//
// *Samples: the library decode into 8-bit samples only, the same output the
// peer command-line decoders write. *Decode: the whole decode to a linear
// float image in its colour space, as callers receive it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/jpeg.h"
#include "codecs/jpeg_markers.h"
#include "codecs/png_codec.h"
#include "codecs/webp.h"

namespace {

using namespace osprane::codecs;

std::vector<std::uint8_t> file_from(const char* env) {
  const char* path = std::getenv(env);
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<std::uint8_t>& jpeg_file() {
  static const auto bytes = file_from("OSPRANE_BENCH_JPEG");
  return bytes;
}

template <class F>
void run(benchmark::State& state, const std::vector<std::uint8_t>& bytes, F&& body) {
  if (bytes.empty()) {
    state.SkipWithError("input file not given");
    return;
  }
  for (auto _ : state) {
    auto r = body(bytes);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_JpegSamples(benchmark::State& state) {
  run(state, jpeg_file(), [](const auto& b) { return jpeg::decode_primary(b, 3); });
}
void BM_JpegDecode(benchmark::State& state) {
  run(state, jpeg_file(), [](const auto& b) { return jpeg::decode_with_fallback(b, {}, std::nullopt); });
}
// An eighth of the size: the DCT-scaled path.
void BM_JpegEighthSamples(benchmark::State& state) {
  run(state, jpeg_file(), [](const auto& b) {
    const auto m = jpeg::parse_markers(b);
    return jpeg::decode_secondary(b, *m, std::pair{m->width / 8, m->height / 8});
  });
}
void BM_JpegEighthDecode(benchmark::State& state) {
  run(state, jpeg_file(), [](const auto& b) {
    const auto m = jpeg::parse_markers(b);
    DecodeOptions options;
    options.target = TargetSize{m->width / 8, m->height / 8};
    return jpeg::decode_with_fallback(b, options, std::nullopt);
  });
}
void BM_PngDecode(benchmark::State& state) {
  static const auto bytes = file_from("OSPRANE_BENCH_PNG");
  run(state, bytes, [](const auto& b) { return png_codec::decode(b, {}); });
}
void BM_WebpDecode(benchmark::State& state) {
  static const auto bytes = file_from("OSPRANE_BENCH_WEBP");
  run(state, bytes, [](const auto& b) { return webp::decode(b, {}); });
}

BENCHMARK(BM_JpegSamples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEighthSamples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEighthDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WebpDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
