// Full loading of arbitrary bytes at a 256-pixel long edge, admitted at a
// small work gate as the loader hook admits it: an error text, or an image
// within the edge.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/files.h"
#include "engine/memory.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osprane::engine::memory::set_budget(64 * osprane::engine::memory::MIB);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace osprane::engine;
  constexpr std::uint64_t kEdge = 256;
  const memory::Permit permit = memory::admit_work(files::loader_admission(size, kEdge));
  const auto loaded = files::load_bytes(std::span<const std::uint8_t>(data, size), kEdge);
  if (!loaded) {
    if (loaded.error().empty()) std::abort();
    return 0;
  }
  const auto& image = loaded->first;
  if (image.width < 1 || image.height < 1 || image.width > kEdge || image.height > kEdge) std::abort();
  if (image.pixels.size() != image.width * image.height) std::abort();
  return 0;
}
