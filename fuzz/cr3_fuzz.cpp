// The CR3 box reader and everything it derives, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "meta/cr3.h"
#include "tiff/reader.h"

using namespace osprane::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto cr3 = cr3::parse_cr3(file);
  if (!cr3) return 0;
  for (const cr3::Cr3Track& track : cr3->tracks) {
    (void)track.compression(file);
    (void)track.image_area(file);
  }
  for (const cr3::Cr3TimedExif& t : cr3->timed_exif(file)) (void)osprane::tiff::Tiff::parse(t.bytes);
  // The merged stream may hold an empty directory (every entry of CMT1
  // dropped or unusable), which a reader refuses; it must still be safe to read.
  if (const auto merged = cr3::merged_exif(*cr3)) {
    (void)osprane::tiff::Tiff::parse(std::span<const std::uint8_t>(merged->data(), merged->size()));
  }
  return 0;
}
