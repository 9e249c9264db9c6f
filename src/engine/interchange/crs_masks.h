// Camera-raw local corrections as the program's masks.
#pragma once

#include "engine/interchange/lua.h"
#include "json/value.h"
#include "meta/xmp.h"

namespace osprane::engine::crs_masks {

// Rescales the radial-gradient mask shapes of a partial develop-settings
// document, placed for a width-to-height ratio of `from_aspect`, to a photo
// whose ratio is `to_aspect`. Documents without masks are left as they are.
void refit_radials(json::Value& partial, double from_aspect, double to_aspect);

// A template's Lua value as the XMP value a packet would hold: keyed
// tables become structures of crs: members, other tables lists, scalars
// texts (nil the empty text).
meta::xmp::XmpValue from_lua(const preset_import::Lua& value);

}  // namespace osprane::engine::crs_masks
