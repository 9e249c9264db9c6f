// The TIFF-style raw sample reader on whole DNG-like files: every directory
// with an image layout is checked, read header only and read in full, with
// the byte order and packing taken from the last byte of the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "raw/containers/tiffraw.h"
#include "tiff/image.h"
#include "tiff/reader.h"

using namespace osprane;

namespace {

// Images up to this many samples keep each run short and small.
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 22;
constexpr std::size_t kMaxImages = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto tiff = tiff::Tiff::parse(file);
  if (!tiff || size == 0) return 0;
  const std::uint8_t choice = data[size - 1];
  const bool big_endian = (choice & 4) != 0;
  const auto packing = static_cast<raw::tiffraw::Packing>(choice & 3);
  std::size_t images = 0;
  for (const tiff::Ifd* ifd : tiff->all_ifds()) {
    const auto info = ifd->image();
    if (!info) continue;
    if (++images > kMaxImages) break;
    const auto count = raw::tiffraw::check_image(file, *info);
    if (!count || *count > kMaxSamples) continue;
    (void)raw::tiffraw::read_image_in(true, file, *info, big_endian, packing);
    const auto samples = raw::tiffraw::read_image(file, *info, big_endian, packing);
    if (samples && samples->size() != *count) __builtin_trap();
  }
  return 0;
}
