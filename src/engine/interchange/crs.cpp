#include "engine/interchange/crs.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/text.h"

namespace osprane::engine::crs {

namespace {

constexpr std::string_view kPrefix = "crs:";

constexpr std::array<std::string_view, 30> kBookkeeping = {
    "crs:Version",          "crs:ProcessVersion",          "crs:Name",
    "crs:ShortName",        "crs:Group",                   "crs:UUID",
    "crs:PresetType",       "crs:SupportsAmount",          "crs:SupportsColor",
    "crs:SupportsMonochrome", "crs:SupportsHighDynamicRange", "crs:SupportsNormalDynamicRange",
    "crs:SupportsSceneReferred", "crs:SupportsOutputReferred", "crs:CameraModelRestriction",
    "crs:Copyright",        "crs:ContactInfo",             "crs:HasSettings",
    "crs:AlreadyApplied",   "crs:RawFileName",             "crs:HasCrop",
    "crs:Cluster",          "crs:SupportsAmount2",         "crs:RequiresRGBTables",
    "crs:SortName",         "crs:Description",             "crs:CropConstrainToWarp",
    "crs:OverrideLookVignette", "crs:AsShotTemperature",   "crs:AsShotTint",
};

// The property a path belongs to: "crs:Look/crs:Name" is part of crs:Look.
std::string_view top_name(std::string_view path) { return path.substr(0, path.find('/')); }

const std::string* first_value(const PropertyTable& props, std::string_view name) {
  const auto it = props.find(name);
  if (it == props.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::string_view trimmed(std::string_view text) {
  return base::is_valid_utf8(text) ? base::trim_white_space(text) : text;
}

}  // namespace

bool is_bookkeeping(std::string_view name) {
  return std::find(kBookkeeping.begin(), kBookkeeping.end(), name) != kBookkeeping.end();
}

bool has_adjustments(const PropertyTable& props) {
  if (const std::string* applied = first_value(props, "crs:AlreadyApplied");
      applied != nullptr && base::equals_ignoring_ascii_case(*applied, "true")) {
    return false;
  }
  // The table is ordered by name, so the crs: properties form one run.
  for (auto it = props.lower_bound(kPrefix); it != props.end() && it->first.starts_with(kPrefix); ++it) {
    if (!is_bookkeeping(top_name(it->first))) return true;
  }
  return false;
}

std::optional<std::string_view> camera_profile_name(const PropertyTable& props) {
  const std::string* value = first_value(props, "crs:CameraProfile");
  if (value == nullptr) return std::nullopt;
  const std::string_view name = trimmed(*value);
  if (name.empty()) return std::nullopt;
  return name;
}

bool has_saved_upright_transform(const PropertyTable& props) {
  constexpr std::string_view kTransform = "crs:UprightTransform_";
  for (auto it = props.lower_bound(kTransform); it != props.end() && it->first.starts_with(kTransform); ++it) {
    for (const std::string& value : it->second) {
      if (!trimmed(value).empty()) return true;
    }
  }
  return false;
}

PartialReport to_partial_report(const PropertyTable& props, const StructuredTable* values, int wb_mode,
                                double aspect) {
  (void)wb_mode;
  (void)aspect;
  PartialReport report;
  // Nothing is mapped yet: every adjusting property is reported, once, in
  // name order, structured ones (local corrections) included.
  std::set<std::string, std::less<>> names;
  for (auto it = props.lower_bound(kPrefix); it != props.end() && it->first.starts_with(kPrefix); ++it) {
    const std::string_view top = top_name(it->first);
    if (!is_bookkeeping(top)) names.emplace(top.substr(kPrefix.size()));
  }
  if (values != nullptr) {
    for (auto it = values->lower_bound(kPrefix); it != values->end() && it->first.starts_with(kPrefix); ++it) {
      const std::string_view top = top_name(it->first);
      if (!is_bookkeeping(top)) names.emplace(top.substr(kPrefix.size()));
    }
  }
  report.skipped.assign(names.begin(), names.end());
  return report;
}

}  // namespace osprane::engine::crs
