// The Sony ARW decoder on whole files, in full and header-only mode.
#include <cstddef>
#include <cstdint>
#include <span>

#include "raw/decoders/arw.h"
#include "tiff/tags.h"
#include "tiff/tiff.h"

using namespace osprane;

namespace {

// Pictures up to this many pixels keep each run short and small.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto tiff = tiff::Tiff::parse(file);
  if (!tiff) return 0;
  const tiff::Ifd* raw = raw::vendor::arw::raw_ifd(tiff->all_ifds());
  if (raw) {
    const auto w = raw->u64(tiff::tag::ImageWidth).value_or(0), h = raw->u64(tiff::tag::ImageLength).value_or(0);
    if (w > kMaxPixels || h > kMaxPixels || w * h > kMaxPixels) return 0;
  }
  (void)raw::vendor::arw::decode(file, true);
  (void)raw::vendor::arw::decode(file, false);
  return 0;
}
