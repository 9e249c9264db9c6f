// Every preset file reader, chosen by the extension the first byte names.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/interchange/preset_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr const char* kPaths[] = {"a.xmp",  "Pack/b.lrtemplate", "c.dng", "d.JPG",     "e.tif",
                                           "f.lmp",  "Looks.mplumpack",   "g.zip", "Film/h.zip", "i.qvpreset"};
  const char* path = kPaths[data[0] % std::size(kPaths)];
  (void)osprane::engine::preset_import::read_presets(path, std::span(data + 1, size - 1), "Fuzz");
  return 0;
}
