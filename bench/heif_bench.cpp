// Decoding a 12 MP grid HEIC (an iPhone photo of 4032 × 3024 in 512 × 512
// tiles) at 1 and 8 threads, ours beside libheif, the library heif-convert
// runs. Both sides do the same work: the whole primary image, tiles decoded
// by libde265, YCbCr to interleaved 16-bit RGB, the container's rotation
// applied; neither writes a file. The file is OSPRANE_BENCH_HEIF, or the
// shared sample exiv2_IMG_3578.heic.
//
// Compare Ours/threads:N with Libheif/threads:N of the same run; the ratio
// is ours over the peer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "base/parallel.h"
#include "heif/heif.h"

namespace {

std::vector<std::uint8_t> load() {
  const char* env = std::getenv("OSPRANE_BENCH_HEIF");
  const char* shared = std::getenv("OSPRANE_SHARED_DATA");
  const std::string path = env ? env
                               : std::string(shared ? shared : OSPRANE_SHARED_DATA_DIR) +
                                     "/images/heif/exiv2_IMG_3578.heic";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<std::uint8_t>& file() {
  static const auto bytes = load();
  return bytes;
}

void Ours(benchmark::State& state) {
  if (file().empty()) return state.SkipWithError("input file not found");
  osprane::base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto decoded = osprane::heif::decode(file(), {});
    if (!decoded) return state.SkipWithError(decoded.error().text.c_str());
    benchmark::DoNotOptimize(decoded->pixels.data());
  }
  state.counters["MP"] = 4032.0 * 3024.0 / 1e6;
}

void Libheif(benchmark::State& state) {
  if (file().empty()) return state.SkipWithError("input file not found");
  for (auto _ : state) {
    heif_context* context = heif_context_alloc();
    heif_context_set_max_decoding_threads(context, static_cast<int>(state.range(0)));
    heif_context_read_from_memory_without_copy(context, file().data(), file().size(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(context, &handle);
    heif_image* image = nullptr;
    const heif_error error =
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, nullptr);
    if (error.code != heif_error_Ok) {
      state.SkipWithError(error.message);
      break;
    }
    int stride = 0;
    benchmark::DoNotOptimize(heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride));
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
  }
}

BENCHMARK(Ours)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Libheif)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
