// A camera-raw XMP packet through the whole mapping: partial settings,
// masks and spots, at the four white-balance targets and odd aspects.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/interchange/crs.h"
#include "engine/interchange/crs_masks.h"
#include "meta/xmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int target = data[0] & 3;
  const double aspects[] = {1.5, 0.5, 1.0, 0.0};
  const double aspect = aspects[(data[0] >> 2) & 3];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto packet = osprane::meta::xmp::parse_xmp(text);
  if (!packet) return 0;
  auto report = osprane::engine::crs::to_partial_report(packet->props, &packet->values, target, aspect);
  osprane::engine::crs_masks::refit_radials(report.settings, 1.5, aspect);
  (void)osprane::engine::crs::has_adjustments(packet->props);
  return 0;
}
