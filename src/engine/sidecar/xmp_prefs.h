// The library's sidecar preferences: whether XMP sidecars are written after
// changes, and how a new sidecar is named.
#pragma once

#include "json/declare.h"

namespace osprane::engine::sidecar {

// How a sidecar beside an original is named: "stem" gives IMG_1.xmp,
// "full" gives IMG_1.CR2.xmp.
enum class SidecarNaming { Stem, Full };

struct XmpPrefs {
  bool auto_write = false;
  SidecarNaming naming = SidecarNaming::Stem;
  friend bool operator==(const XmpPrefs&, const XmpPrefs&) = default;
};

}  // namespace osprane::engine::sidecar

OSPRANE_JSON_DECLARE(osprane::engine::sidecar::SidecarNaming);
OSPRANE_JSON_DECLARE(osprane::engine::sidecar::XmpPrefs);
