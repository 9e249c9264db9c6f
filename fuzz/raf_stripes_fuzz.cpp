// Fujifilm compressed stripes on arbitrary bytes. The first byte picks the
// entry: one stripe (the next bytes give width, line groups, bits, sensor
// and quantisers; the rest is the stripe's bits) or a whole stream with the
// picture size taken from its own header.
#include <cstddef>
#include <cstdint>
#include <span>

#include "raw/codecs/raf_stripes.h"

using namespace osprane::raw::vendor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint8_t mode = data[0];
  const bool xtrans = (mode & 2) != 0;
  static constexpr std::uint32_t kBits[] = {12, 14, 16, 12};
  const std::uint32_t bits = kBits[(mode >> 2) & 3];
  if (mode & 1) {
    // A stream: width and height from its header, so that a mutated
    // stream of a valid header reaches the stripes.
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    if (stream.size() < 16) return 0;
    const std::size_t height = std::size_t{stream[5]} << 8 | stream[6];
    const std::size_t width = std::size_t{stream[9]} << 8 | stream[10];
    if (width * height > (std::size_t{1} << 22)) return 0;  // keep runs short
    (void)rafc::decode(stream, width, height, stream[4], stream[3] == 16, (mode & 16) != 0);
    return 0;
  }
  rafc::Stripe stripe;
  stripe.width = 1 + (std::size_t{data[1]} << 8 | data[2]) % rafc::kStripeWidth;
  stripe.line_groups = 1 + data[3] % 4;
  const std::size_t tables = (mode & 32) ? data[4] % 6 : 0;
  if (size < 5 + tables) return 0;
  if (mode & 32) stripe.quantisers = std::span<const std::uint8_t>(data + 5, tables);
  stripe.data = std::span<const std::uint8_t>(data + 5 + tables, size - 5 - tables);
  (void)rafc::decode_stripe(stripe, stripe.line_groups * 6, bits, xtrans);
  return 0;
}
