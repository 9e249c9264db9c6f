// The file module beside the command-line tools photographers use for the
// same jobs, on the same input file:
//   - a 512-pixel thumbnail of a synthetic 24 MP DNG carrying a 1620 x 1080
//     JPEG preview, through the preview path (a planned read of the file),
//     against `dcraw -e` + `djpeg -scale 1/4`, and at 405 pixels, the size
//     djpeg's quarter scale gives, so that both sides make the same picture;
//   - extracting that preview against `exiftool -b -PreviewImage`;
//   - full loads of the DNG at 512 (binned), 2560 and full size against
//     `dcraw -h` (half size) and `dcraw -q 3` (AHD, full size);
//   - probing 1,000 JPEGs against one `exiftool -fast` run over them.
// Every measurement runs twice to warm up, then the sides alternate for
// seven rounds; the medians and their ratios (ours / peer) are printed. The
// peers are single-threaded processes; ours runs on the shared pool and,
// in the rows marked 1T, on one thread.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "engine/files.h"
#include "engine/testing/dng_files.h"
#include "peer_process.h"
#include "raw/preview.h"

namespace fs = std::filesystem;
using namespace osprane;

namespace {

constexpr int kWarmup = 2;
constexpr int kRounds = 7;

double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Side {
  std::string name;
  std::function<double()> run;  // seconds, negative on failure
};

// Alternates the sides after warming each up; medians by name.
std::map<std::string, double> measure(const std::vector<Side>& sides) {
  std::map<std::string, std::vector<double>> times;
  for (int round = 0; round < kWarmup + kRounds; ++round) {
    for (const Side& side : sides) {
      const double s = side.run();
      if (s < 0) {
        std::fprintf(stderr, "%s failed\n", side.name.c_str());
        std::exit(1);
      }
      if (round >= kWarmup) times[side.name].push_back(s);
    }
  }
  std::map<std::string, double> out;
  for (auto& [name, v] : times) out[name] = median(v);
  return out;
}

void row(const char* what, const std::map<std::string, double>& m, const std::string& ours, const std::string& peer) {
  std::printf("%-44s ours %9.2f ms  peer %9.2f ms  ratio %.3f  (%s vs %s)\n", what, m.at(ours) * 1e3,
              m.at(peer) * 1e3, m.at(ours) / m.at(peer), ours.c_str(), peer.c_str());
}

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main() {
  for (const char* tool : {"dcraw", "djpeg", "exiftool"}) {
    if (!bench::have(tool)) {
      std::printf("SKIPPED: %s is not installed\n", tool);
      return 0;
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("osprane_files_compare_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string dng = (dir / "synthetic24mp.dng").string();
  {
    engine::file_fixtures::DngSpec spec;
    spec.width = 6000;
    spec.height = 4000;
    const auto bytes = engine::file_fixtures::front_loaded_dng(spec, 1620, 1080);
    std::ofstream(dng, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::printf("machine: %zu pool threads, shared and loaded with other builds; medians of %d alternated rounds\n",
              base::pool_threads(), kRounds);

  // Same input: dcraw and exiftool extract exactly the preview we read.
  {
    const auto window = engine::files::preview_window(dng, 4096);
    // The peers write binary output to files (a pipe read as text would
    // stop at the first zero byte).
    const std::string dcraw_out = (dir / "dcraw.jpg").string(), exif_out = (dir / "exiftool.jpg").string();
    bench::run("dcraw -e -c " + shell_quote(dng) + " > " + shell_quote(dcraw_out));
    bench::run("exiftool -b -PreviewImage " + shell_quote(dng) + " > " + shell_quote(exif_out));
    auto slurp = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string dcraw_jpeg = slurp(dcraw_out), exif_jpeg = slurp(exif_out);
    const std::string ours = window && *window ? std::string((*window)->window.begin(), (*window)->window.end()) : "";
    // dcraw writes an EXIF segment of its own right after the start marker
    // of a thumbnail that has none; the rest is the camera's JPEG.
    bool dcraw_same = dcraw_jpeg == ours;
    if (!dcraw_same && dcraw_jpeg.size() > 6 && static_cast<unsigned char>(dcraw_jpeg[3]) == 0xE1) {
      const std::size_t segment = 2 + (static_cast<unsigned char>(dcraw_jpeg[4]) << 8 | static_cast<unsigned char>(dcraw_jpeg[5]));
      dcraw_same = ours.size() > 2 && dcraw_jpeg.substr(0, 2) == ours.substr(0, 2) &&
                   dcraw_jpeg.substr(2 + segment) == ours.substr(2);
    }
    const bool same = !ours.empty() && ours == exif_jpeg && dcraw_same;
    std::printf("preview: %s (planned %s, read %llu of %llu bytes)\n",
                same ? "identical bytes from all three" : "DIFFERS", window && *window && (*window)->planned ? "yes" : "no",
                window && *window ? static_cast<unsigned long long>((*window)->bytes_read) : 0ull,
                window && *window ? static_cast<unsigned long long>((*window)->file_len) : 0ull);
    if (!same) {
      std::printf("window %zu bytes, dcraw %zu, exiftool %zu; the file stays in %s\n",
                  window && *window ? (*window)->window.size() : 0, dcraw_jpeg.size(), exif_jpeg.size(), dng.c_str());
      return 1;
    }
  }

  const auto loader = engine::files::fs_preview_loader();
  auto ours_thumb = [&](std::uint64_t edge, std::size_t threads) {
    return [&, edge, threads] {
      std::optional<base::PoolThreadLimit> limit;
      if (threads) limit.emplace(threads);
      std::optional<engine::files::Srgb8> image;
      const double s = seconds_of([&] { image = loader(dng, edge); });
      return image ? s : -1.0;
    };
  };
  // Same output size: djpeg's quarter scale of 1620 x 1080 is 405 x 270.
  {
    std::string ppm;
    bench::run("dcraw -e -c " + shell_quote(dng) + " | djpeg -scale 1/4 | head -c 20", &ppm);
    const auto ours = loader(dng, 405);
    std::printf("thumbnail sizes: ours %zux%zu at 405, djpeg header '%s'\n", ours ? ours->width : 0,
                ours ? ours->height : 0, ppm.substr(0, ppm.find('\n', 3)).c_str());
  }
  const std::string dcraw_djpeg = "dcraw -e -c " + shell_quote(dng) + " | djpeg -scale 1/4 > /dev/null";
  const std::string exif_preview = "exiftool -b -PreviewImage " + shell_quote(dng) + " > /dev/null";
  const auto thumbs = measure({
      {"ours 512", ours_thumb(512, 0)},
      {"ours 512 1T", ours_thumb(512, 1)},
      {"ours 405", ours_thumb(405, 0)},
      {"ours 405 1T", ours_thumb(405, 1)},
      {"window", [&] { return seconds_of([&] { (void)engine::files::preview_window(dng, 4096); }); }},
      {"dcraw -e | djpeg 1/4", [&] { return bench::run(dcraw_djpeg); }},
      {"exiftool -PreviewImage", [&] { return bench::run(exif_preview); }},
  });
  row("thumbnail 512 (preview path)", thumbs, "ours 512", "dcraw -e | djpeg 1/4");
  row("thumbnail 512 (preview path), 1 thread", thumbs, "ours 512 1T", "dcraw -e | djpeg 1/4");
  row("thumbnail 405, same size as djpeg 1/4", thumbs, "ours 405", "dcraw -e | djpeg 1/4");
  row("thumbnail 405, 1 thread", thumbs, "ours 405 1T", "dcraw -e | djpeg 1/4");
  row("thumbnail 512 vs exiftool extraction", thumbs, "ours 512", "exiftool -PreviewImage");
  row("preview extraction only", thumbs, "window", "exiftool -PreviewImage");

  // Full loads.
  auto ours_load = [&](std::uint64_t edge, std::size_t threads) {
    return [&, edge, threads] {
      std::optional<base::PoolThreadLimit> limit;
      if (threads) limit.emplace(threads);
      bool ok = false;
      const double s = seconds_of([&] { ok = engine::files::load(dng, edge).has_value(); });
      return ok ? s : -1.0;
    };
  };
  {
    std::string header;
    bench::run("dcraw -h -c " + shell_quote(dng) + " | head -c 20", &header);
    std::printf("dcraw -h output header: '%s'\n", header.substr(0, header.find('\n', 3)).c_str());
  }
  const auto loads = measure({
      {"ours 512", ours_load(512, 0)},
      {"ours 512 1T", ours_load(512, 1)},
      {"ours 2560", ours_load(2560, 0)},
      {"ours 2560 1T", ours_load(2560, 1)},
      {"ours full", ours_load(6000, 0)},
      {"ours full 1T", ours_load(6000, 1)},
      {"dcraw -h", [&] { return bench::run("dcraw -h -c " + shell_quote(dng) + " > /dev/null"); }},
      {"dcraw -q 3", [&] { return bench::run("dcraw -q 3 -c " + shell_quote(dng) + " > /dev/null"); }},
  });
  row("load 512 (binned)", loads, "ours 512", "dcraw -h");
  row("load 512 (binned), 1 thread", loads, "ours 512 1T", "dcraw -h");
  row("load 2560", loads, "ours 2560", "dcraw -h");
  row("load 2560, 1 thread", loads, "ours 2560 1T", "dcraw -h");
  row("load full size (AHD)", loads, "ours full", "dcraw -q 3");
  row("load full size (AHD), 1 thread", loads, "ours full 1T", "dcraw -q 3");

  // Probing 1,000 JPEGs (the shared camera JPEGs in turn).
  const fs::path jpegs = dir / "jpegs";
  fs::create_directories(jpegs);
  std::vector<fs::path> sources;
  const char* shared = std::getenv("OSPRANE_SHARED_DATA");
  const fs::path data = shared ? fs::path(shared) : fs::path(OSPRANE_SHARED_DATA_DIR);
  for (const char* name : {"mei_Canon_EOS_7D.jpg", "mei_Apple_iPhone_4.jpg", "mei_Olympus_PEN_E-P3.jpg",
                           "mei_Kodak_DC210.jpg", "ljt_monkey12.jpg"}) {
    if (fs::exists(data / "images/jpeg" / name)) sources.push_back(data / "images/jpeg" / name);
  }
  if (sources.empty()) {
    std::printf("probing: SKIPPED (no shared JPEGs)\n");
  } else {
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) {
      const fs::path p = jpegs / ("p" + std::to_string(i) + ".jpg");
      fs::copy_file(sources[i % sources.size()], p, fs::copy_options::overwrite_existing);
      paths.push_back(p.string());
    }
    const auto prober = engine::files::fs_hooks().prober;
    auto probe_all = [&](std::size_t threads) {
      return [&, threads] {
        base::PoolThreadLimit limit(threads);
        std::atomic<int> failed = 0;
        const double s = seconds_of([&] {
          base::parallel_ranges(paths.size(), [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
              if (!prober(paths[i])) ++failed;
          });
        });
        return failed ? -1.0 : s;
      };
    };
    const std::string exif_fast = "exiftool -fast -j -n -q " + shell_quote(jpegs.string()) + " > /dev/null";
    const auto probes = measure({
        {"ours 1T", probe_all(1)},
        {"ours", probe_all(base::pool_threads())},
        {"exiftool -fast", [&] { return bench::run(exif_fast); }},
    });
    row("probe 1,000 JPEGs, 1 thread", probes, "ours 1T", "exiftool -fast");
    row("probe 1,000 JPEGs, pool", probes, "ours", "exiftool -fast");
  }
  fs::remove_all(dir);
  return 0;
}
