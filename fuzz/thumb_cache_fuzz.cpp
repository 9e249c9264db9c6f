// Files in the thumbnail cache folder are outside input: whatever bytes lie
// under a key's name, a read gives a picture or a miss (and drops the file),
// never a crash. The same bytes go through the cache-file name test.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "base/log.h"
#include "preview/disk.h"

namespace {

const std::filesystem::path& root() {
  static const std::filesystem::path dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("thumb-cache-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return dir;
}

}  // namespace

// The warning for each dropped file would drown the fuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osprane::base::set_log_sink(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace osprane::preview;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)DiskCache::is_cache_file(text.substr(0, 2), text.substr(std::min<std::size_t>(2, size)));
  (void)DiskCache::key_of(std::filesystem::path(std::string(text.substr(0, 64))));

  DiskCache cache(root(), 1ull << 30);
  const Hash128 key = hash_bytes(text.substr(0, 16));
  const auto path = cache.named(key, "qvthumb");
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (auto image = cache.get(key)) {
    if (image->pixels.size() != image->width * image->height) __builtin_trap();
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return 0;
}
