// Camera-raw local corrections and spot removal as the program's masks and
// spots, and the conversion of Lightroom template values to XMP values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/interchange/lua.h"
#include "json/value.h"
#include "meta/xmp.h"

namespace osprane::engine::crs_masks {

using StructuredTable = decltype(meta::xmp::XmpData::values);

struct MaskRead {
  json::Value::Array masks;
  // Refused components, sorted, each once.
  std::vector<std::string> texts;
};

struct SpotRead {
  json::Value::Array spots;
  // Refused retouch areas, sorted, each once.
  std::vector<std::string> texts;
};

// The corrections of the four correction lists as mask objects.
MaskRead masks(const StructuredTable& props, double aspect);
// The retouch areas (or, without any usable area, the retouch info texts)
// as spot objects.
SpotRead spots(const StructuredTable& props, double aspect);

// One mask component, or the text saying why it was refused.
std::variant<json::Value, std::string> component(const meta::xmp::XmpValue& value, std::string_view list,
                                                 double aspect);
// One retouch info text ("centerX = 0.5, centerY = ...") as a spot.
std::optional<json::Value> retouch_info_spot(std::string_view info, double aspect);

json::Value pt(double x, double y);
// A member's trimmed text, when present and not empty.
std::optional<std::string> text(const meta::xmp::XmpValue& value, std::string_view member);
// The point of a brush dab ("d 0.25 0.75"): the first piece is passed over.
std::optional<json::Value> dab_point(std::string_view dab);

// The twenty-two local adjustment fields, as the names camera-raw writes
// (LocalExposure2012 ...).
bool is_local_field(std::string_view name);
// Local adjustment values of a local-adjustment XMP: bare field names to
// JSON strings.
json::Value local_values(const json::Value::Object& fields);
// Local adjustment values of a Lightroom local template's value table
// (exposure2012 stands for LocalExposure2012).
json::Value local_values(const preset_import::Lua& table);

// Rescales the radial-gradient mask shapes of a partial develop-settings
// document, placed for a width-to-height ratio of `from_aspect`, to a photo
// whose ratio is `to_aspect`. Documents without masks are left as they are.
void refit_radials(json::Value& partial, double from_aspect, double to_aspect);

// A template's Lua value as the XMP value a packet would hold: keyed
// tables become structures of crs: members, other tables lists, scalars
// texts (nil the empty text).
meta::xmp::XmpValue from_lua(const preset_import::Lua& value);

}  // namespace osprane::engine::crs_masks
