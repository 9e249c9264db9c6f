// Other editors' camera-raw develop settings (the crs: properties of an
// XMP packet) read into the program's develop settings: a partial settings
// document holding only what could be read, and the list of what was not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "develop/presets.h"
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

// The mapping alone: masks, spots and the report are left out.
json::Value to_partial(const PropertyTable& props, Target target);

// An XMP preset file of another editor as a preset; nothing when it does
// not parse or carries no setting the program can use.
std::optional<develop::presets::Preset> preset_from_xmp(std::string_view text, std::string_view fallback_name);

// ---- Value readers shared by every field ----

// The first value as a finite number ("+0.5", "1/4" and "1e3" read).
std::optional<double> num(const PropertyTable& props, std::string_view name);
// "1" and "true" (any case) are true, any other text false.
std::optional<bool> boolean(const PropertyTable& props, std::string_view name);
// A point curve of "x, y" items on a 0..255 scale as {"x","y"} points in
// 0..1; the identity curve as the empty array.
std::optional<json::Value> curve(const PropertyTable& props, std::string_view name);
// Stores a value at a dotted path, making the objects on the way; nothing
// changes when a member on the way is not an object.
void put(json::Value& root, std::string_view path, json::Value value);
// Within a report on this thread: a property consulted, and a text about
// input that was consulted and not applied. Nothing outside a report.
void note(std::string_view name);
void skipped(std::string text);

}  // namespace osprane::engine::crs
