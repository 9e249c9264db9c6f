// The SPS colour-signal walk on arbitrary parameter sets: the input is cut
// into NAL units at every 0xFF 0xFF pair.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "heif/vui.h"

using namespace osprane::heif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<osprane::io::Bytes> units;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xFF) {
      units.emplace_back(data + start, i - start);
      start = i + 2;
      ++i;
    }
  }
  units.emplace_back(data + start, size - start);
  (void)vui::signal(units);
  (void)vui::picture_size(units);
  return 0;
}
