// Panasonic RW2 format 8 strips and the RW2 decoder on arbitrary bytes. The
// first byte picks the entry: the strip codec (the next bytes give the
// strip count, widths, height and code lengths; the rest is cut into the
// strips' streams) or the whole decoder, full or header-only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raw/codecs/rw2_format8.h"
#include "raw/decoders/rw2.h"

using namespace osprane::raw::vendor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 24) return 0;
  const std::uint8_t mode = data[0];
  if (mode % 3 != 0) {
    (void)rw2::decode(std::span<const std::uint8_t>(data + 1, size - 1), mode % 3 == 2);
    return 0;
  }
  // A canonical code from 17 lengths of 1 to 12 bits (refused when they do
  // not form a prefix code the table accepts).
  std::array<rw2::CodePair, rw2::kFormat8Categories> pairs{};
  std::uint32_t code = 0;
  unsigned previous = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const unsigned length = std::max(previous, 1u + data[4 + i] % 12u);
    code <<= length - previous;
    previous = length;
    if (code >= (1u << length)) break;
    pairs[i] = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(code++)};
  }
  const auto table = rw2::code_table(pairs);
  if (!table) return 0;
  const std::size_t strips = 1 + data[1] % 4;
  const std::uint32_t height = 1 + data[2] % 48;
  const std::span<const std::uint8_t> rest(data + 21, size - 21);
  const std::size_t share = rest.size() / strips;
  std::vector<rw2::Strip> list;
  std::size_t width = 0;
  for (std::size_t j = 0; j < strips; ++j) {
    const std::uint32_t w = 1 + ((data[3] >> (2 * j)) & 3) * 7 + static_cast<std::uint32_t>(j);
    const auto bytes = rest.subspan(j * share, share);
    list.push_back(rw2::Strip{bytes, w, height, bytes.size() * 8});
    width += w;
  }
  std::vector<std::uint16_t> out(width * height);
  (void)rw2::decode_strips(list, *table, width, out);
  return 0;
}
