// probe FILE
// probe --preview OUT FILE
// probe --load MAX_EDGE FILE
// probe --thumb MAX_EDGE FILE [ROUNDS]
//
// The first form prints what an import records about the file (the probe's
// result) as one JSON object, or the error text on standard error with exit
// status 1. The second writes the embedded preview the thumbnail loader
// picks for the file to OUT, byte for byte, and prints
// {"bytes_read": N, "file_len": N, "planned": B, "whole_file": B}: the bytes
// the loader read for it, and whether it had to read the whole file. The
// third loads the file as the renderer gets it and prints the picture's
// size and the milliseconds the load took; the fourth does the same for the
// thumbnail loader (the embedded preview), averaged over ROUNDS calls.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <iostream>
#include <string>

#include "engine/files.h"
#include "json/codec.h"
#include "raw/preview.h"

namespace {

int usage() {
  std::cerr << "usage: probe FILE | probe --preview OUT FILE | probe --load MAX_EDGE FILE | probe --thumb MAX_EDGE FILE [ROUNDS]\n";
  return 2;
}

bool write_bytes(const std::string& out, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) std::cerr << out << ": cannot write\n";
  return static_cast<bool>(file);
}

void print_read(std::uint64_t bytes_read, std::uint64_t file_len, bool planned, bool whole) {
  std::cout << "{\"bytes_read\": " << bytes_read << ", \"file_len\": " << file_len
            << ", \"planned\": " << (planned ? "true" : "false") << ", \"whole_file\": " << (whole ? "true" : "false")
            << "}\n";
}

// The preview the thumbnail loader decodes at the largest size: the window
// when the file's layout allows reading only that, else the covering
// preview of the whole file.
int write_preview(const std::string& out, const std::string& path) {
  using namespace osprane::engine::files;
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 31;
  auto window = preview_window(path, kLargest);
  if (window && *window) {
    const PreviewWindow& w = **window;
    if (!write_bytes(out, w.window)) return 1;
    print_read(w.bytes_read, w.file_len, w.planned, false);
    return 0;
  }
  auto bytes = read_file(path);
  if (!bytes) {
    std::cerr << bytes.error() << "\n";
    return 1;
  }
  auto preview = osprane::raw::preview::embedded_preview_covering(*bytes, static_cast<std::uint32_t>(kLargest));
  if (!preview) {
    std::cerr << path << ": no embedded preview\n";
    return 1;
  }
  if (!write_bytes(out, *preview)) return 1;
  print_read(bytes->size(), bytes->size(), false, true);
  return 0;
}

}  // namespace

int load_file(const std::string& edge_text, const std::string& path) {
  using namespace osprane::engine::files;
  const std::uint64_t edge = std::stoull(edge_text);
  const auto start = std::chrono::steady_clock::now();
  const auto loaded = load(path, edge);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!loaded) {
    std::cerr << loaded.error() << "\n";
    return 1;
  }
  std::cout << "{\"width\": " << loaded->first.width << ", \"height\": " << loaded->first.height
            << ", \"raw\": " << (loaded->second.is_raw ? "true" : "false") << ", \"ms\": " << ms << "}\n";
  return 0;
}

// The thumbnail loader's picture, timed over `rounds` calls.
int thumb_file(const std::string& edge_text, const std::string& path, int rounds) {
  using namespace osprane::engine::files;
  const std::uint64_t edge = std::stoull(edge_text);
  const auto loader = fs_preview_loader();
  std::optional<Srgb8> image;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) image = loader(path, edge);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!image) {
    std::cerr << path << ": no preview\n";
    return 1;
  }
  std::cout << "{\"width\": " << image->width << ", \"height\": " << image->height << ", \"ms\": " << ms / rounds
            << "}\n";
  return 0;
}

int main(int argc, char** argv) {
  using namespace osprane::engine::files;
  if (argc == 4 && std::string(argv[1]) == "--thumb") return thumb_file(argv[2], argv[3], 1);
  if (argc == 5 && std::string(argv[1]) == "--thumb") return thumb_file(argv[2], argv[3], std::stoi(argv[4]));
  if (argc == 4 && std::string(argv[1]) == "--load") return load_file(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--preview") return write_preview(argv[2], argv[3]);
  if (argc != 2) return usage();
  const std::string path = argv[1];
  auto bytes = read_file(path);
  if (!bytes) {
    std::cerr << bytes.error() << "\n";
    return 1;
  }
  auto info = probe_bytes(path, *bytes);
  if (!info) {
    std::cerr << info.error() << "\n";
    return 1;
  }
  std::cout << osprane::json::to_text(*info) << "\n";
  return 0;
}
