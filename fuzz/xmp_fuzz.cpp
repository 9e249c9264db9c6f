// The XMP packet reader on arbitrary text; whatever it reads must write
// back as a packet that reads again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meta/xmp.h"

using namespace osprane::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = xmp::parse_xmp(text);
  if (!r) return 0;
  xmp::OwnProperties own;
  if (r->settings) own.emplace_back("settings", *r->settings);
  const std::string packet = xmp::write_xmp_qv(r->meta, own);
  auto again = xmp::parse_xmp(packet);
  if (!again) __builtin_trap();
  if (again->meta.keywords != r->meta.keywords && !r->meta.keywords.empty()) {
    // Keywords only lose characters XML cannot carry; the count stays.
    if (again->meta.keywords.size() != r->meta.keywords.size()) __builtin_trap();
  }
  return 0;
}
