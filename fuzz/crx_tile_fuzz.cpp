// The CRX tile decoder on arbitrary bytes: the first 52 bytes are a CMP1
// record (the compression description a CR3 track carries), the rest is
// the coded picture. Pictures that decode are decoded again with one
// thread and must give the same samples.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/contract.h"
#include "base/parallel.h"
#include "meta/cr3.h"
#include "raw/containers/crx_container.h"

namespace crx = osprane::raw::vendor::crx;

namespace {

// The size of the CMP1 record in front of the picture.
constexpr std::size_t kRecord = 52;
// Pictures up to this many samples keep each run short.
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kRecord) return 0;
  const std::span<const std::uint8_t> record(data, kRecord);
  const std::span<const std::uint8_t> picture(data + kRecord, size - kRecord);
  const auto c = osprane::meta::cr3::Cr3Compression::parse(record);
  if (!c || std::uint64_t{c->width} * c->height > kMaxSamples) return 0;
  (void)crx::header_ranges(picture, *c);
  if (!crx::validate(picture, *c)) return 0;
  const auto samples = crx::decode(picture, *c);
  if (!samples) return 0;
  osprane::base::PoolThreadLimit one(1);
  const auto again = crx::decode(picture, *c);
  osprane::base::require(again && *again == *samples, "CRX decoding depends on the thread count");
  return 0;
}
