// The metadata-block walk of image containers, and the IPTC and date-time
// readers of what it finds, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "meta/container.h"
#include "meta/datetime.h"
#include "meta/iptc.h"

using namespace osprane::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const container::Embedded e = container::embedded(file);
  (void)container::jpeg_segments(file);
  (void)container::png_chunks(file);
  (void)container::webp_chunks(file);
  if (e.iptc) (void)iptc::parse_iptc(*e.iptc);
  (void)iptc::parse_iptc(file);

  const std::string_view text(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  if (const auto dt = DateTime::parse_exif(text)) {
    if (!DateTime::parse_iso(dt->to_iso())) __builtin_trap();
  }
  if (const auto dt = DateTime::parse_iso(text)) {
    if (DateTime::parse_iso(dt->to_iso()) != dt) __builtin_trap();
    (void)dt->unix_seconds();
  }
  (void)DateTime::parse_offset(text);
  return 0;
}
