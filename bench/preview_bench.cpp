// The preview services against their peers, in one process on the same data:
//  - memory hits of the preview cache, 1 and 8 threads asking at once;
//  - disk-cache put and get of 512-pixel thumbnails against TurboJPEG
//    (encode + write to a file, read + decode) of the same pixels, quality
//    90, 4:2:0, four-byte pixels out on both sides; our encoder runs on the
//    shared pool (rows for one thread and for the whole pool), TurboJPEG on
//    one thread;
//  - hash_bytes of 50 MB in memory against OpenSSL's SHA-256 (EVP), one
//    thread each.
// Each comparison alternates the two sides after a warm-up, takes the
// median of 7 rounds and prints ours/peer (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "base/parallel.h"
#include "codecs/decode.h"
#include "preview/cache.h"
#include "preview/disk.h"
#include "preview/hash.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;

double seconds_of(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median seconds of each side, alternated after one warm-up of each.
std::pair<double, double> alternate(const std::function<void()>& ours, const std::function<void()>& peer) {
  ours();
  peer();
  std::vector<double> a, b;
  for (int i = 0; i < kRounds; ++i) {
    if (i % 2 == 0) {
      a.push_back(seconds_of(ours));
      b.push_back(seconds_of(peer));
    } else {
      b.push_back(seconds_of(peer));
      a.push_back(seconds_of(ours));
    }
  }
  return {median(a), median(b)};
}

double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

void report(benchmark::State& state, const char* what, double ours, double peer, double units, const char* unit) {
  state.counters["ours_" + std::string(unit)] = ours / units;
  state.counters["peer_" + std::string(unit)] = peer / units;
  state.counters["ours/peer"] = ours / peer;
  std::printf("%-44s ours %.3f %s, peer %.3f %s, ours/peer %.3f (load %.1f)\n", what, ours / units, unit, peer / units,
              unit, ours / peer, load_average());
}

// --- memory hits ------------------------------------------------------------

std::shared_ptr<preview::PreviewCache> hit_cache() {
  static auto cache = [] {
    auto c = preview::PreviewCache::memory(64 << 20);
    auto image = std::make_shared<const preview::RgbaImage>(
        preview::RgbaImage{raster::PixelList<raster::Rgba8>(64 * 64), 64, 64});
    for (int i = 0; i < 1000; ++i) c->put_at(0, preview::Hasher128().u64(static_cast<std::uint64_t>(i)).finish(), image);
    return c;
  }();
  return cache;
}

void BM_PreviewCacheMemoryHit(benchmark::State& state) {
  auto cache = hit_cache();
  std::vector<preview::Hash128> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(preview::Hasher128().u64(static_cast<std::uint64_t>(i)).finish());
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache->get_at(0, keys[i % keys.size()]));
    i += 13;
  }
}
BENCHMARK(BM_PreviewCacheMemoryHit)->Threads(1)->Threads(8)->UseRealTime();

// --- disk cache against TurboJPEG ------------------------------------------

// Thumbnails (long edge 512) of the shared sample photos, or made pictures
// with grain when the shared data is absent.
std::vector<preview::RgbaImage> thumbnails() {
  std::vector<preview::RgbaImage> out;
  const char* env = std::getenv("OSPRANE_SHARED_DATA");
  const fs::path data = env ? fs::path(env) : fs::path(OSPRANE_SHARED_DATA_DIR);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "images" / "jpeg", ec)) {
    if (out.size() >= 16) break;
    if (!entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    codecs::DecodeOptions options;
    options.target = codecs::TargetSize{512, 512};
    if (auto d = codecs::decode(bytes, options)) out.push_back(d->to_srgb8());
  }
  std::mt19937 rng(1);
  while (out.size() < 16) {
    out.push_back(raster::from_fn(512, 341, [&](std::size_t x, std::size_t y) {
      const auto grain = static_cast<int>(rng() % 24);
      return raster::Rgba8{static_cast<std::uint8_t>((x / 2 + grain) & 255), static_cast<std::uint8_t>((y + grain) & 255),
                           static_cast<std::uint8_t>(((x ^ y) + grain) & 255), 255};
    }));
  }
  return out;
}

void write_all(const fs::path& path, const unsigned char* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::fprintf(stderr, "short write\n");
  ::close(fd);
}

std::vector<unsigned char> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
}

void BM_DiskCacheAgainstTurboJpeg(benchmark::State& state) {
  const auto images = thumbnails();
  const fs::path root = fs::temp_directory_path() / ("osprane-preview-bench-" + std::to_string(::getpid()));
  const fs::path peer_dir = root / "peer";
  fs::create_directories(peer_dir);
  std::vector<preview::Hash128> keys;
  for (std::size_t i = 0; i < images.size(); ++i) keys.push_back(preview::Hasher128().u64(i).finish());
  tjhandle compressor = tjInitCompress();
  tjhandle decompressor = tjInitDecompress();

  const auto ours_put = [&](preview::DiskCache& cache) {
    for (std::size_t i = 0; i < images.size(); ++i) cache.put(keys[i], images[i]);
  };
  const auto peer_put = [&] {
    for (std::size_t i = 0; i < images.size(); ++i) {
      unsigned char* jpeg = nullptr;
      unsigned long size = 0;
      const auto& im = images[i];
      tjCompress2(compressor, reinterpret_cast<const unsigned char*>(im.pixels.data()), static_cast<int>(im.width), 0,
                  static_cast<int>(im.height), TJPF_RGBX, &jpeg, &size, TJSAMP_420, 90, 0);
      write_all(peer_dir / (keys[i].to_string() + ".jpg"), jpeg, size);
      tjFree(jpeg);
    }
  };
  std::vector<std::vector<unsigned char>> peer_pixels(images.size());
  const auto peer_get = [&] {
    for (std::size_t i = 0; i < images.size(); ++i) {
      const auto bytes = read_all(peer_dir / (keys[i].to_string() + ".jpg"));
      int w = 0, h = 0, sub = 0, space = 0;
      tjDecompressHeader3(decompressor, bytes.data(), bytes.size(), &w, &h, &sub, &space);
      peer_pixels[i].resize(std::size_t(w) * h * 4);
      tjDecompress2(decompressor, bytes.data(), bytes.size(), peer_pixels[i].data(), w, 0, h, TJPF_RGBX, 0);
    }
  };
  std::vector<std::optional<preview::RgbaImage>> ours_pixels(images.size());

  for (auto _ : state) {
    for (std::size_t threads : {std::size_t{1}, base::pool_threads()}) {
      std::optional<base::PoolThreadLimit> limit;
      if (threads == 1) limit.emplace(1);
      preview::DiskCache cache(root / "ours", 1ull << 32);
      const auto [put_ours, put_peer] = alternate([&] { ours_put(cache); }, peer_put);
      const auto ours_get = [&] {
        for (std::size_t i = 0; i < images.size(); ++i) ours_pixels[i] = cache.get(keys[i]);
      };
      const auto [get_ours, get_peer] = alternate(ours_get, peer_get);
      // Same pictures out on both sides: sizes equal, pixels close (two
      // encoders, one decoder library).
      for (std::size_t i = 0; i < images.size(); ++i) {
        if (!ours_pixels[i] || ours_pixels[i]->pixels.size() * 4 != peer_pixels[i].size()) {
          state.SkipWithError("the two sides decoded different pictures");
          return;
        }
      }
      char what[96];
      std::snprintf(what, sizeof what, "disk put, 16 thumbnails, %zu thread(s) vs 1", threads);
      report(state, what, put_ours, put_peer, images.size() * 1e-3, "ms/thumb");
      std::snprintf(what, sizeof what, "disk get, 16 thumbnails, %zu thread(s) vs 1", threads);
      report(state, what, get_ours, get_peer, images.size() * 1e-3, "ms/thumb");
    }
  }
  tjDestroy(compressor);
  tjDestroy(decompressor);
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_DiskCacheAgainstTurboJpeg)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- hash_bytes against SHA-256 ----------------------------------------------

void BM_HashAgainstSha256(benchmark::State& state) {
  std::vector<std::uint8_t> data(50'000'000);
  std::mt19937_64 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  preview::Hash128 h;
  unsigned char digest[32];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const auto ours = [&] { h = preview::hash_bytes(std::span<const std::uint8_t>(data)); };
  const auto peer = [&] {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
  };
  for (auto _ : state) {
    const auto [a, b] = alternate(ours, peer);
    report(state, "50 MB hash_bytes vs SHA-256, 1 thread each", a, b, 1e-3, "ms");
    std::printf("throughput: ours %.2f GB/s, SHA-256 %.2f GB/s, ours/peer throughput %.2f\n", 0.05 / a, 0.05 / b,
                b / a);
  }
  benchmark::DoNotOptimize(h);
  benchmark::DoNotOptimize(digest);
  EVP_MD_CTX_free(ctx);
}
BENCHMARK(BM_HashAgainstSha256)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
