#include "raw/codecs/block12.h"

#include <algorithm>

namespace osprane::raw::block12 {

void unpack(std::span<const std::uint8_t> bytes, PairOrder order, std::span<std::uint16_t> out) {
  const std::size_t groups = std::min(bytes.size() / kGroupBytes, out.size() / kGroupSamples);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* b = bytes.data() + g * kGroupBytes;
    std::uint16_t* s = out.data() + g * kGroupSamples;
    for (std::size_t pair = 0; pair < 5; ++pair, b += 3, s += 2) {
      if (order == PairOrder::LittleEndian) {
        s[0] = static_cast<std::uint16_t>(b[0] | (b[1] & 0x0F) << 8);
        s[1] = static_cast<std::uint16_t>(b[1] >> 4 | b[2] << 4);
      } else {
        s[0] = static_cast<std::uint16_t>(b[0] << 4 | b[1] >> 4);
        s[1] = static_cast<std::uint16_t>((b[1] & 0x0F) << 8 | b[2]);
      }
    }
  }
}

}  // namespace osprane::raw::block12
