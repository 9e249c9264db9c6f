// Program entry: command line for now; the window comes later.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: osprane [--library <folder>] [--no-demo] [--memory|--demo] [--control <port>]\n"
    "               [--version] [--help] [files or folders to import...]\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("Pellora (osprane) %s\n", OSPRANE_VERSION);
      return 0;
    }
    if (arg == "--help") {
      std::printf("Pellora: a photo library with its own raw developer and a non-destructive editor.\n\n%s", kUsage);
      return 0;
    }
    if (arg.starts_with("--")) {
      std::fprintf(stderr, "osprane: unknown option `%s`\n%s", argv[i], kUsage);
      return 2;
    }
  }
  std::printf("Pellora (osprane) %s\n", OSPRANE_VERSION);
  std::printf("The library window is not built yet; run with --help for the options.\n");
  return 0;
}
