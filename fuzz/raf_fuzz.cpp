// The Fujifilm RAF decoder (full and header-only) and the Panasonic block
// and word unpackers on arbitrary bytes. The first byte picks the entry and,
// for the unpackers, the layout, rotation and output size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raw/codecs/rw2_blocks.h"
#include "raw/decoders/raf.h"

using namespace osprane::raw::vendor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  if (mode % 2 == 0) {
    (void)raf::decode(rest, (mode & 2) != 0);
    return 0;
  }
  static constexpr rw2::BlockFormat kFormats[] = {
      {rw2::BlockLayout::Plain, false, 12},     {rw2::BlockLayout::Plain, false, 14},
      {rw2::BlockLayout::Delta, false, 0},      {rw2::BlockLayout::WideDelta, false, 0},
      {rw2::BlockLayout::WideDelta, true, 0}};
  std::vector<std::uint16_t> out(std::size_t{data[1]} * 97 + 1);
  const unsigned pick = (mode >> 1) % 6;
  if (pick == 5) {
    rw2::decode_words(rest, (mode >> 4) % 5, out);
  } else {
    rw2::decode_blocks(rest, kFormats[pick], (mode & 0x80) != 0, out);
  }
  return 0;
}
