// smart_preview IN OUT.qvsp
// smart_preview --check FILE
//
// The first form loads any photo the library can open, as the renderer
// gets it at a 2560-pixel long edge, and writes its smart preview to OUT
// (crash-safely), so scripts can check the file with outside tools. The
// second prints {"valid": B, "stale": B} for a smart-preview file and exits
// 0 when it is valid, 1 otherwise.
#include <iostream>
#include <string>
#include <string_view>

#include "catalog/safe_file.h"
#include "engine/files.h"
#include "engine/media.h"
#include "engine/smart/preview_file.h"

namespace {

int usage() {
  std::cerr << "usage: smart_preview IN OUT.qvsp | smart_preview --check FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace osprane::engine;
  if (argc != 3) return usage();
  const std::string first = argv[1];
  const std::string second = argv[2];
  if (first == "--check") {
    const bool valid = smart::is_valid(second);
    const bool stale = smart::is_stale(second);
    std::cout << "{\"valid\": " << (valid ? "true" : "false") << ", \"stale\": " << (stale ? "true" : "false")
              << "}\n";
    return valid ? 0 : 1;
  }
  auto loaded = files::load(first, media::PREVIEW_EDGE);
  if (!loaded) {
    std::cerr << loaded.error() << "\n";
    return 1;
  }
  auto bytes = smart::encode(loaded->first, loaded->second.camera_tone);
  if (!bytes) {
    std::cerr << bytes.error() << "\n";
    return 1;
  }
  auto written = osprane::catalog::write_atomic(
      second, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!written) {
    std::cerr << second << ": " << written.error().display() << "\n";
    return 1;
  }
  return 0;
}
