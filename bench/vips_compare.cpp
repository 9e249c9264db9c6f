// The raster operations side by side with libvips, in one process, on the
// same in-memory 6000 x 4000 photo: both sides read the very same input
// buffer and produce the same pixel type, with 8 threads each. Runs
// alternate (ours, vips, ours, ...) after three warm-up pairs; each figure is
// the median of 31 runs, and the ratios are medians of run-by-run ratios
// (the histogram, a few milliseconds, is timed ten calls at a time).
//
// Two memory states, the same for both sides:
//  - reused: every output lands in memory that is already mapped. Our
//    results get their blocks back from a cache of freed large blocks; vips
//    writes into one preallocated, touched buffer per operation.
//  - fresh huge pages: every run gets new memory, advised for transparent
//    huge pages on both sides (ours through its own allocator, vips' output
//    buffer through the same allocator), so first-touch faults cost both
//    the same.
//
// For each operation it prints our time, vips' time, their ratio (below 1:
// we are faster), our time as a multiple of the memory floor (one parallel
// pass reading the input and writing the output, in the same memory state),
// and the largest difference between the two results, to show they did the
// same work. Build with -DOSPRANE_BENCH=ON; run
//   bench/vips_compare [runs (31)] [only the operations whose name holds this]
#include <malloc.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "raster/blur.h"
#include "raster/histogram.h"
#include "raster/image.h"
#include "raster/pixel_list.h"
#include "raster/resample.h"

// ---- A cache of freed large blocks for the "reused" state ---------------
//
// Our operations return new images. To time them on warm memory, the
// aligned allocation behind every large pixel list is served from blocks
// freed earlier with the same size, while the cache is on. With the cache
// off these behave as the standard ones do (posix_memalign and free).

namespace block_cache {

constexpr std::size_t kLargeBytes = std::size_t{8} << 20;

struct Block {
  void* pointer = nullptr;
  std::size_t bytes = 0;
  std::size_t alignment = 0;
  bool in_use = false;
};

std::array<Block, 64> blocks;
std::mutex mutex;
bool keep = false;

// Frees every cached block not in use and stops keeping freed ones.
void drop() {
  std::lock_guard lock(mutex);
  keep = false;
  for (Block& b : blocks) {
    if (b.pointer != nullptr && !b.in_use) {
      std::free(b.pointer);
      b = Block{};
    }
  }
}

void start() {
  std::lock_guard lock(mutex);
  keep = true;
}

}  // namespace block_cache

void* operator new(std::size_t bytes, std::align_val_t align) {
  using namespace block_cache;
  const auto alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (bytes >= kLargeBytes) {
    std::lock_guard lock(mutex);
    for (Block& b : blocks) {
      if (b.pointer != nullptr && !b.in_use && b.bytes == bytes && b.alignment == alignment) {
        b.in_use = true;
        return b.pointer;
      }
    }
  }
  void* p = nullptr;
  if (posix_memalign(&p, alignment, bytes == 0 ? 1 : bytes) != 0) throw std::bad_alloc();
  if (bytes >= kLargeBytes) {
    std::lock_guard lock(mutex);
    for (Block& b : blocks) {
      if (b.pointer == nullptr) {
        b = Block{p, bytes, alignment, true};
        break;
      }
    }
  }
  return p;
}

void operator delete(void* p, std::align_val_t) noexcept {
  using namespace block_cache;
  if (p == nullptr) return;
  {
    std::lock_guard lock(mutex);
    for (Block& b : blocks) {
      if (b.pointer == p) {
        if (keep) {
          b.in_use = false;
          return;
        }
        b = Block{};
        break;
      }
    }
  }
  std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t align) noexcept { operator delete(p, align); }

namespace {

using namespace osprane;
using namespace osprane::raster;
using Clock = std::chrono::steady_clock;

constexpr std::size_t W = 6000;
constexpr std::size_t H = 4000;
constexpr int kThreads = 8;
constexpr int kWarmUp = 3;
constexpr std::size_t kResizeW = 1024;
constexpr std::size_t kResizeH = 683;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vips_compare: %s: %s\n", what.c_str(), vips_error_buffer());
  std::exit(1);
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps the floor's reads from being optimised away.
volatile std::uint64_t read_sink = 0;

// The memory floor: one parallel pass that reads every input byte once and
// writes every output byte once (a copy where both exist), the least an
// operation that reads its input and writes its result can cost.
void memory_pass(const void* input, std::size_t in_bytes, void* output, std::size_t out_bytes) {
  constexpr std::size_t kChunk = std::size_t{256} << 10;
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  const std::size_t total = std::max(in_bytes, out_bytes);
  std::atomic<std::uint64_t> sink{0};
  base::parallel_ranges((total + kChunk - 1) / kChunk, [&](std::size_t begin, std::size_t end) {
    std::uint64_t sum = 0;
    for (std::size_t c = begin; c < end; ++c) {
      const std::size_t from = c * kChunk;
      const std::size_t to = std::min(from + kChunk, total);
      const std::size_t both = std::min({to, in_bytes, out_bytes});
      if (from < both) std::memcpy(out + from, in + from, both - from);
      // Input only: read it. Output only: write it.
      for (std::size_t i = std::max(from, out_bytes); i + 8 <= std::min(to, in_bytes); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        sum += word;
      }
      if (to > in_bytes && std::max(from, in_bytes) < std::min(to, out_bytes)) {
        const std::size_t start = std::max(from, in_bytes);
        std::memset(out + start, 0, std::min(to, out_bytes) - start);
      }
    }
    sink += sum;
  });
  read_sink = sink.load();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- libvips helpers ----------------------------------------------------

// A vips image over memory we own: the input both sides read, or the
// buffer vips writes its result into.
VipsImage* wrap(const void* data, std::size_t bytes, std::size_t width, std::size_t height, int bands,
                VipsBandFormat format, VipsInterpretation interpretation) {
  VipsImage* image = vips_image_new_from_memory(data, bytes, static_cast<int>(width), static_cast<int>(height),
                                                bands, format);
  if (image == nullptr) fail("wrapping memory");
  image->Type = interpretation;
  return image;
}

// Builds one operation on `in` (returning a new reference, intermediates
// released) and computes it into `out`.
using Pipeline = std::function<VipsImage*(VipsImage*)>;

struct VipsOutput {
  std::size_t width = 0;
  std::size_t height = 0;
  int bands = 0;
  VipsBandFormat format = VIPS_FORMAT_UCHAR;
  std::size_t bytes() const { return width * height * static_cast<std::size_t>(bands) * vips_format_sizeof(format); }
};

void run_vips(VipsImage* in, const Pipeline& pipeline, const VipsOutput& shape, void* out) {
  VipsImage* result = pipeline(in);
  if (result == nullptr) fail("building the vips pipeline");
  if (static_cast<std::size_t>(result->Xsize) != shape.width || static_cast<std::size_t>(result->Ysize) != shape.height ||
      result->Bands != shape.bands || result->BandFmt != shape.format) {
    std::fprintf(stderr, "vips_compare: vips result %d x %d x %d (format %d) is not the expected shape\n",
                 result->Xsize, result->Ysize, result->Bands, static_cast<int>(result->BandFmt));
    std::exit(1);
  }
  VipsImage* target = wrap(out, shape.bytes(), shape.width, shape.height, shape.bands, shape.format, result->Type);
  if (vips_image_write(result, target) != 0) fail("computing the vips result");
  g_object_unref(target);
  g_object_unref(result);
}

// Each step takes the previous image and gives a new one; the chain's
// intermediates are released once the next step holds them.
VipsImage* chain(VipsImage* in, std::initializer_list<std::function<int(VipsImage*, VipsImage**)>> steps) {
  VipsImage* current = in;
  g_object_ref(current);
  for (const auto& step : steps) {
    VipsImage* next = nullptr;
    if (step(current, &next) != 0) fail("a vips operation");
    g_object_unref(current);
    current = next;
  }
  return current;
}

// ---- The photo ----------------------------------------------------------

Image<Rgb> make_photo() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(0.0f, 0.05f);
  return from_fn(W, H, [&](std::size_t x, std::size_t y) {
    const float base = float(x) / float(W) * 0.8f + float(y) / float(H) * 0.2f;
    return Rgb{base + noise(rng), base * 0.7f + noise(rng), 1.0f - base + noise(rng)};
  });
}

// ---- One comparison -----------------------------------------------------

enum class Memory { Reused, FreshHugePages };

struct Row {
  std::string name;
  std::string note;
  // Runs our operation once, keeping its result until the next call.
  std::function<void()> ours;
  // The vips input, its pipeline and the shape of its result.
  VipsImage* vips_in = nullptr;
  Pipeline pipeline;
  VipsOutput shape;
  // Bytes of the input image, which the floor reads.
  std::size_t input_bytes = 0;
  // The largest difference between our last result and vips' result.
  std::function<double(const void* vips_result)> difference;
  // Calls timed together and averaged, for an operation too short to time
  // alone against the noise of a busy machine.
  int batch = 1;
};

// Medians over the runs: of each side's time, and of the run-by-run ratios.
struct Figures {
  double ours = 0;
  double vips = 0;
  double ratio = 0;
  double over_floor = 0;
  double difference = 0;
};

Figures measure(const Row& row, Memory memory, int runs, const void* input) {
  const std::size_t out_bytes = row.shape.bytes();
  // vips' buffer for the reused state: allocated once and touched.
  void* kept = pixel_memory::allocate(out_bytes);
  std::memset(kept, 0, out_bytes);
  void* floor_kept = pixel_memory::allocate(out_bytes);
  std::memset(floor_kept, 0, out_bytes);

  auto vips_once = [&](void** result) {
    if (memory == Memory::Reused) {
      *result = kept;
      run_vips(row.vips_in, row.pipeline, row.shape, kept);
    } else {
      *result = pixel_memory::allocate(out_bytes);
      run_vips(row.vips_in, row.pipeline, row.shape, *result);
    }
  };

  // Warm-up pairs: they settle both sides' scratch memory (and leave the
  // reused state a free block for our result); the first also checks that
  // the two results agree.
  Figures f;
  for (int i = 0; i < kWarmUp; ++i) {
    row.ours();
    void* result = nullptr;
    vips_once(&result);
    if (i == 0) f.difference = row.difference(result);
    if (result != kept) pixel_memory::release(result, out_bytes);
  }

  // Ratios are taken run by run, so that load from other processes, which
  // drifts slowly, falls on both sides of each ratio alike.
  std::vector<double> ours, vips, floor, ratio, over_floor;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(time_ms([&] {
                     for (int k = 0; k < row.batch; ++k) row.ours();
                   }) /
                   row.batch);
    vips.push_back(time_ms([&] {
                     for (int k = 0; k < row.batch; ++k) {
                       void* result = nullptr;
                       vips_once(&result);
                       if (result != kept) pixel_memory::release(result, out_bytes);
                     }
                   }) /
                   row.batch);
    if (memory == Memory::Reused) {
      floor.push_back(time_ms([&] { memory_pass(input, row.input_bytes, floor_kept, out_bytes); }));
    } else {
      void* fresh = nullptr;
      floor.push_back(time_ms([&] {
        fresh = pixel_memory::allocate(out_bytes);
        memory_pass(input, row.input_bytes, fresh, out_bytes);
      }));
      pixel_memory::release(fresh, out_bytes);
    }
    ratio.push_back(ours.back() / vips.back());
    over_floor.push_back(ours.back() / floor.back());
  }
  pixel_memory::release(kept, out_bytes);
  pixel_memory::release(floor_kept, out_bytes);
  f.ours = median(ours);
  f.vips = median(vips);
  f.ratio = median(ratio);
  f.over_floor = median(over_floor);
  return f;
}

std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // Scratch memory below 32 MiB (vips' tile buffers, our row buffers) stays
  // in the heap once freed instead of going back to the kernel, so that no
  // run pays for faulting in the buffers of the one before.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  if (VIPS_INIT(argv[0]) != 0) fail("starting libvips");
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  const std::string only = argc > 2 ? argv[2] : "";
  // Every run must compute: no operation cache. Both sides get 8 threads.
  vips_cache_set_max(0);
  vips_concurrency_set(kThreads);
  const base::PoolThreadLimit pool_limit(kThreads);

  const Image<Rgb> photo = make_photo();
  const Image<Rgba8> photo8 = to_srgb8(photo);
  const std::size_t rgb_bytes = W * H * sizeof(Rgb);
  const std::size_t rgba8_bytes = W * H * sizeof(Rgba8);
  VipsImage* linear_in = wrap(photo.pixels.data(), rgb_bytes, W, H, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_scRGB);
  VipsImage* srgb8_in = wrap(photo8.pixels.data(), rgba8_bytes, W, H, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);

  // Our last results, compared with vips' after the warm-up run.
  Image<Rgba8> last8;
  Image<Rgb> last_rgb;
  Histogram last_histogram;

  auto max_diff_rgba8 = [&](const void* v) {
    const auto* p = static_cast<const std::uint8_t*>(v);
    const auto* q = reinterpret_cast<const std::uint8_t*>(last8.pixels.data());
    int worst = 0;
    for (std::size_t i = 0; i < rgba8_bytes; ++i) worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    return double(worst);
  };
  auto max_diff_floats = [&](const void* v) {
    const auto* p = static_cast<const float*>(v);
    const auto* q = reinterpret_cast<const float*>(last_rgb.pixels.data());
    const std::size_t n = last_rgb.pixels.size() * 3;
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, double(std::fabs(p[i] - q[i])));
    return worst;
  };

  std::vector<Row> rows;
  rows.push_back(Row{
      "to_srgb8", "float RGB -> 8-bit sRGB + alpha 255 (vips: colourspace, bandjoin_const)",
      [&] { last8 = to_srgb8(photo); }, linear_in,
      [](VipsImage* in) {
        return chain(in, {[](VipsImage* a, VipsImage** b) { return vips_colourspace(a, b, VIPS_INTERPRETATION_sRGB, nullptr); },
                          [](VipsImage* a, VipsImage** b) { return vips_bandjoin_const1(a, b, 255.0, nullptr); }});
      },
      VipsOutput{W, H, 4, VIPS_FORMAT_UCHAR}, rgb_bytes, max_diff_rgba8});
  rows.push_back(Row{
      "to_linear", "8-bit sRGB + alpha -> float RGB (vips: extract_band, colourspace)",
      [&] { last_rgb = to_linear(photo8); }, srgb8_in,
      [](VipsImage* in) {
        return chain(in, {[](VipsImage* a, VipsImage** b) { return vips_extract_band(a, b, 0, "n", 3, nullptr); },
                          [](VipsImage* a, VipsImage** b) { return vips_colourspace(a, b, VIPS_INTERPRETATION_scRGB, nullptr); }});
      },
      VipsOutput{W, H, 3, VIPS_FORMAT_FLOAT}, rgba8_bytes, max_diff_floats});
  rows.push_back(Row{
      "resize Mitchell",
      "float RGB to 1024 x 683, no box pre-shrink (vips: reduce; its resize with gap 0 is slower)",
      [&] { last_rgb = resize(photo, kResizeW, kResizeH, ResampleFilter::Mitchell); }, linear_in,
      [](VipsImage* in) {
        return chain(in, {[](VipsImage* a, VipsImage** b) {
          return vips_reduce(a, b, double(W) / double(kResizeW), double(H) / double(kResizeH), "kernel",
                             VIPS_KERNEL_MITCHELL, nullptr);
        }});
      },
      VipsOutput{kResizeW, kResizeH, 3, VIPS_FORMAT_FLOAT}, rgb_bytes, max_diff_floats});

  // The Gaussian: our three box passes against vips' true convolution and
  // its approximation by box lines, both at the standard deviation our boxes
  // reach and with a mask no wider than our boxes' support.
  for (float sigma : {2.0f, 10.0f}) {
    const auto radii = radii_for(W, H, sigma).value();
    const double support = double(radii[0] + radii[1] + radii[2]);
    const double effective = box_sigma(sigma);
    const double min_ampl = std::exp(-support * support / (2.0 * effective * effective));
    for (const auto& mode :
         {std::pair{VIPS_PRECISION_FLOAT, "exact"}, std::pair{VIPS_PRECISION_APPROXIMATE, "approximate"}}) {
      const VipsPrecision precision = mode.first;
      const char* label = mode.second;
      char name[64];
      char note[160];
      std::snprintf(name, sizeof name, "gaussian s%g vs %s", double(sigma), label);
      std::snprintf(note, sizeof note, "float RGB, sigma %.3f, support +-%.0f px (vips: gaussblur min_ampl %.3g)",
                    effective, support, min_ampl);
      rows.push_back(Row{
          name, note, [&, sigma] { last_rgb = gaussian(photo, sigma); }, linear_in,
          [effective, min_ampl, precision](VipsImage* in) {
            VipsImage* out = nullptr;
            if (vips_gaussblur(in, &out, effective, "precision", precision, "min_ampl", min_ampl, nullptr) != 0)
              fail("gaussblur");
            return out;
          },
          VipsOutput{W, H, 3, VIPS_FORMAT_FLOAT}, rgb_bytes, max_diff_floats});
    }
  }

  // The histogram counts every step-th pixel of every step-th row; vips
  // counts the same pixels (subsample), with the same luma band.
  const auto step = static_cast<int>(std::ceil(std::sqrt(double(W * H) / 1e6)));
  {
    char note[160];
    std::snprintf(note, sizeof note,
                  "8-bit RGBA, every %dth pixel of every %dth row, R G B luma; ours on one thread "
                  "(vips: subsample, recomb, hist_find)",
                  step, step);
    rows.push_back(Row{
        "histogram srgb8", note, [&] { last_histogram = Histogram::of_srgb8(photo8); }, srgb8_in,
        [step](VipsImage* in) {
          VipsImage* rgb = chain(in, {[step](VipsImage* a, VipsImage** b) { return vips_subsample(a, b, step, step, nullptr); },
                                      [](VipsImage* a, VipsImage** b) { return vips_extract_band(a, b, 0, "n", 3, nullptr); }});
          static const double weights[] = {54.0 / 256.0, 183.0 / 256.0, 19.0 / 256.0};
          VipsImage* matrix = vips_image_new_matrix_from_array(3, 1, weights, 3);
          VipsImage* luma = chain(rgb, {[matrix](VipsImage* a, VipsImage** b) { return vips_recomb(a, b, matrix, nullptr); },
                                        [](VipsImage* a, VipsImage** b) { return vips_cast_uchar(a, b, nullptr); }});
          g_object_unref(matrix);
          VipsImage* joined = nullptr;
          if (vips_bandjoin2(rgb, luma, &joined, nullptr) != 0) fail("bandjoin");
          g_object_unref(rgb);
          g_object_unref(luma);
          VipsImage* histogram = chain(joined, {[](VipsImage* a, VipsImage** b) { return vips_hist_find(a, b, nullptr); }});
          g_object_unref(joined);
          return histogram;
        },
        VipsOutput{256, 1, 4, VIPS_FORMAT_UINT}, rgba8_bytes,
        [&](const void* v) {
          const auto* counts = static_cast<const std::uint32_t*>(v);
          double worst = 0;
          for (std::size_t k = 0; k < 256; ++k) {
            const std::uint32_t ours[4] = {last_histogram.r[k], last_histogram.g[k], last_histogram.b[k],
                                           last_histogram.luma[k]};
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(double(counts[k * 4 + c]) - double(ours[c])));
          }
          return worst;
        },
        10});
  }

  std::printf("%zu x %zu, %d threads each, median of %d alternating runs; transparent huge pages: %s\n", W, H,
              kThreads, runs, first_line("/sys/kernel/mm/transparent_hugepage/enabled").c_str());
  std::printf("load average before: %s\n", first_line("/proc/loadavg").c_str());
  for (Memory memory : {Memory::Reused, Memory::FreshHugePages}) {
    if (memory == Memory::Reused) block_cache::start();
    else block_cache::drop();
    std::printf("\n%s\n", memory == Memory::Reused
                              ? "memory reused (outputs land in mapped, touched memory on both sides)"
                              : "fresh memory per run, huge pages on both sides (first-touch faults included)");
    std::printf("%-28s %9s %9s %7s %11s %10s  %s\n", "operation", "ours ms", "vips ms", "ratio", "ours/floor",
                "max diff", "note");
    for (const Row& row : rows) {
      if (row.name.find(only) == std::string::npos) continue;
      const void* input = row.input_bytes == rgb_bytes ? static_cast<const void*>(photo.pixels.data())
                                                       : static_cast<const void*>(photo8.pixels.data());
      const Figures f = measure(row, memory, runs, input);
      std::printf("%-28s %9.2f %9.2f %7.3f %11.2f %10.3g  %s\n", row.name.c_str(), f.ours, f.vips, f.ratio,
                  f.over_floor, f.difference, row.note.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\nratio = median of ours / vips run by run (below 1: faster than libvips); ours/floor = the same "
              "against one parallel pass reading the input and writing the output once, in the same memory state\n");
  std::printf("load average after: %s\n", first_line("/proc/loadavg").c_str());

  last8 = {};
  last_rgb = {};
  g_object_unref(linear_in);
  g_object_unref(srgb8_in);
  block_cache::drop();
  vips_shutdown();
  return 0;
}
