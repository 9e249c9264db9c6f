#include "meta/extract.h"

#include "meta/container.h"
#include "meta/exif.h"
#include "meta/iptc.h"
#include "meta/xmp.h"

namespace osprane::meta {

Metadata iptc_record(std::span<const std::uint8_t> block) {
  iptc::IptcFields f = iptc::parse_iptc(block);
  Metadata m;
  m.title = std::move(f.title);
  m.keywords = std::move(f.keywords);
  m.captured = f.captured;
  m.creator = std::move(f.creator);
  m.copyright = std::move(f.copyright);
  m.description = std::move(f.description);
  return m;
}

Metadata extract(std::span<const std::uint8_t> file) {
  container::Embedded blocks = container::embedded(file);
  Metadata m;
  if (blocks.exif) m = exif::read_exif(*blocks.exif);
  if (blocks.iptc) fill_missing(m, iptc_record(*blocks.iptc));
  if (blocks.xmp) {
    if (auto x = xmp::parse_xmp(*blocks.xmp)) {
      overlay_user_fields(m, x->meta);
      fill_missing(m, x->meta);
    }
  }
  return m;
}

}  // namespace osprane::meta
