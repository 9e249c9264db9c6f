// Other editors' camera-raw develop settings (the crs: properties of an
// XMP packet) read into the program's develop settings.
//
// The mapping of the individual controls is not here yet: until it is,
// to_partial_report maps nothing and lists every camera-raw property it
// was given as skipped, so that callers tell the user what was not taken
// over instead of dropping it silently.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "meta/xmp.h"

namespace osprane::engine::crs {

// A packet's simple properties: prefixed name (or path) to its texts.
using PropertyTable = decltype(meta::xmp::XmpData::props);
// A packet's structured properties by prefixed name.
using StructuredTable = decltype(meta::xmp::XmpData::values);

// How white balance is carried over, chosen from the photo: a rendered
// image, a raw kept in Kelvin, or a raw whose balance is stored relative to
// the camera's as-shot look.
enum class Target : int { NoPhoto = 0, Rendered = 1, RawKelvin = 2, RawRelative = 3 };

// Properties that describe a settings block rather than adjust anything:
// never reported as skipped, never counted as adjustments.
bool is_bookkeeping(std::string_view name);

// Whether the packet carries develop adjustments at all (a sidecar written
// only for ratings or keywords does not; neither does one whose settings
// are marked as already applied).
bool has_adjustments(const PropertyTable& props);
// The camera profile crs:CameraProfile asks for, trimmed; nothing when
// missing or blank.
std::optional<std::string_view> camera_profile_name(const PropertyTable& props);
// Whether the packet carries a saved automatic-perspective transform.
bool has_saved_upright_transform(const PropertyTable& props);

struct PartialReport {
  // A partial develop-settings document: only the sections and values set.
  json::Value settings = json::Value::object();
  // Names (without "crs:") of camera-raw properties not taken over, then
  // texts explaining what else was left out.
  std::vector<std::string> skipped;
};

// The packet's camera-raw settings as a partial develop-settings document,
// with what could not be taken over. `wb_mode` is a Target's number;
// `aspect` the width-to-height ratio the masks are placed for.
PartialReport to_partial_report(const PropertyTable& props, const StructuredTable* values, int wb_mode,
                                double aspect);

}  // namespace osprane::engine::crs
