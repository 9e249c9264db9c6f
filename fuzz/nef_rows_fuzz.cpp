// Nikon compressed rows and the NEF decoder on arbitrary bytes. The first
// byte picks the entry: the rows codec (the next bytes give the geometry,
// bits, table kind and split row, the rest is the stream) or the whole
// decoder, full or header-only.
#include <cstddef>
#include <cstdint>
#include <span>

#include "raw/codecs/nef_rows.h"
#include "raw/decoders/nef.h"

using namespace osprane::raw::vendor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint8_t mode = data[0];
  if (mode % 3 != 0) {
    (void)nef::decode(std::span<const std::uint8_t>(data + 1, size - 1), mode % 3 == 2);
    return 0;
  }
  const std::size_t width = 2 + data[1] % 200;
  const std::size_t height = 1 + data[2] % 64;
  const std::uint32_t bits = (data[3] & 1) ? 14 : 12;
  nefc::LinearizationTable table;
  table.predictors = {{{data[4] * 16, data[5] * 16}, {data[4] * 8, data[5] * 8}}};
  if (data[3] & 2) {
    // A short curve of the full range (every point its own value).
    const std::size_t points = (data[3] & 4) ? (std::size_t{1} << bits) + 1 : 1025;
    table.curve.emplace(points);
    for (std::size_t i = 0; i < points; ++i) (*table.curve)[i] = static_cast<std::uint16_t>(i * 3);
  }
  table.split_row = (data[3] & 8) && height > 1 ? static_cast<std::uint32_t>(data[6] % height) : 0;
  (void)nefc::decode_rows(std::span<const std::uint8_t>(data + 8, size - 8), width, height, data[7] & 1 ? 4 : height,
                          bits, table);
  return 0;
}
