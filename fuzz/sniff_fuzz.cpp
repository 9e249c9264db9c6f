// Format sniffing, the EXIF summary and the JPEG marker walk on arbitrary
// bytes; the entry points must answer every input with a value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/decode.h"
#include "codecs/exif.h"
#include "codecs/jpeg_markers.h"
#include "codecs/sniff.h"

using namespace osprane::codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)sniff::sniff(bytes);
  const auto summary = exif::summarize(bytes);
  if (summary.orientation && (*summary.orientation < 1 || *summary.orientation > 8)) __builtin_trap();
  if (const auto markers = jpeg::parse_markers(bytes)) {
    if (markers->exif) (void)exif::summarize(*markers->exif);
    if (markers->exif && markers->exif_offset + markers->exif->size() > size) __builtin_trap();
  }
  (void)read_header(bytes);
  return 0;
}
