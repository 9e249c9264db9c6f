// Planned preview reads over an in-memory file: every read stays inside
// the file, a planned window never took more than 60 % of a file longer
// than the prefix, and the window is a JPEG the reader accepted.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace osprane::engine::files;
  if (size < 2) return 0;
  // The first two bytes choose the size asked for.
  const std::uint64_t max_edge = std::uint64_t{data[0]} << 8 | data[1];
  const std::span<const std::uint8_t> file(data + 2, size - 2);
  MemorySource source(file);
  const auto window = preview_window_from(source, "fuzz", max_edge);
  if (!window) std::abort();  // an in-memory read never fails
  if (!*window) return 0;
  const PreviewWindow& w = **window;
  if (w.file_len != file.size() || w.window.empty()) std::abort();
  if (w.planned && w.file_len > kPlannedPrefixBytes &&
      kPlanShareDenominator * w.bytes_read > kPlanShareNumerator * w.file_len) {
    std::abort();
  }
  if (w.window.size() < 2 || w.window[0] != 0xFF || w.window[1] != 0xD8) {
    // A JPEG XL preview is the only other kind a raw carries.
    if (!w.planned) std::abort();
  }
  return 0;
}
