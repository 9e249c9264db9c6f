// The named numeric develop controls: one static table row per slider, and
// access to the settings field a control id names, with clamping.
//
// Every path that changes a single develop value (commands, panels, preset
// application, section reset, the rendered view) goes through this table,
// so clamping and defaults agree everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/declare.h"
#include "json/error.h"

namespace osprane::json {
class Value;
}  // namespace osprane::json

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::develop::controls {

// The section a control belongs to: the unit of switching a part of the edit
// off and of resetting it. The names are also the entries of the settings'
// list of disabled sections. Sections are not id prefixes: the HDR sliders
// belong to Light, white balance to Color, enhance.denoise to Detail and
// crop.angle to Geometry.
//
// Every section with its name, in order: the one list the enumeration, its
// JSON names and kAllSections are made from.
#define OSPRANE_DEVELOP_SECTIONS(X) \
  X(Light, "light")                 \
  X(Curve, "curve")                 \
  X(Color, "color")                 \
  X(Mixer, "mixer")                 \
  X(BwMix, "bwMix")                 \
  X(Grading, "grading")             \
  X(Effects, "effects")             \
  X(Vignette, "vignette")           \
  X(Grain, "grain")                 \
  X(Detail, "detail")               \
  X(Optics, "optics")               \
  X(Geometry, "geometry")           \
  X(Profile, "profile")             \
  X(Calibration, "calibration")     \
  X(PointColor, "pointColor")       \
  X(RedEye, "redEye")

#define OSPRANE_SECTION_ENUMERATOR(section, name) section,
enum class Section : std::uint8_t { OSPRANE_DEVELOP_SECTIONS(OSPRANE_SECTION_ENUMERATOR) };
#undef OSPRANE_SECTION_ENUMERATOR

#define OSPRANE_SECTION_VALUE(section, name) Section::section,
inline constexpr std::array kAllSections = {OSPRANE_DEVELOP_SECTIONS(OSPRANE_SECTION_VALUE)};
#undef OSPRANE_SECTION_VALUE
inline constexpr std::size_t kSectionCount = kAllSections.size();

// "light", "bwMix", "pointColor", ...
std::string_view section_name(Section section);
std::optional<Section> section_from_name(std::string_view name);

// How a slider's track is drawn.
enum class TrackKind : std::uint8_t { Plain, Centered, Temp, Tint, Gradient, Hue, Sat, Lum, Rainbow };

struct Track {
  TrackKind kind = TrackKind::Plain;
  // Gradient only: the end colours as "#rrggbb".
  std::string_view from;
  std::string_view to;
  // Hue, Sat and Lum only: the colour band 0 red .. 7 magenta.
  std::uint8_t band = 0;

  static constexpr Track plain() { return {TrackKind::Plain, {}, {}, 0}; }
  static constexpr Track centered() { return {TrackKind::Centered, {}, {}, 0}; }
  static constexpr Track temp() { return {TrackKind::Temp, {}, {}, 0}; }
  static constexpr Track tint() { return {TrackKind::Tint, {}, {}, 0}; }
  static constexpr Track gradient(std::string_view from, std::string_view to) {
    return {TrackKind::Gradient, from, to, 0};
  }
  static constexpr Track hue(std::uint8_t band) { return {TrackKind::Hue, {}, {}, band}; }
  static constexpr Track sat(std::uint8_t band) { return {TrackKind::Sat, {}, {}, band}; }
  static constexpr Track lum(std::uint8_t band) { return {TrackKind::Lum, {}, {}, band}; }
  static constexpr Track rainbow() { return {TrackKind::Rainbow, {}, {}, 0}; }

  friend constexpr bool operator==(const Track&, const Track&) = default;
};

// "plain", "centered", "temp", ...
std::string_view track_kind_name(TrackKind kind);

// One numeric develop control. All texts are static.
struct ControlSpec {
  std::string_view id;     // dotted id, unique over both tables
  std::string_view label;  // English label; not unique
  Section section;
  double min;
  double max;
  double default_value;
  double step;  // the slider snaps to it; the operations here do not
  std::uint8_t decimals;
  Track track;

  // The value with exactly `decimals` digits after the point, with "+" in
  // front of a positive value when the control's range reaches below 0.
  std::string format(double value) const;
  // Slider position 0..1 of a value; the white-balance temperature puts
  // 7000 K in the middle, linear below and logarithmic in kelvin above.
  double position(double value) const;
  // The value at a slider position, within min..max; no snapping.
  double value_at(double position) const;

  // The settings field the control names. A per-sample control's template
  // names that field of sample `index`, or null when there is no such
  // sample; other controls ignore `index`.
  double* (*field)(settings::DevelopSettings& settings, std::uint64_t index);

  // The JSON object with "id", "label", "section", "min", "max", "default",
  // "step", "decimals", "track".
  json::Value write_json_value() const;
};

// The table of every develop slider, in listing and reset order.
extern const std::span<const ControlSpec> CONTROLS;
// The templates of the per-sample controls: point colours ("pointColor.f")
// and red-eye records ("redEye.f"); instances are "family.<n>.field".
extern const std::span<const ControlSpec> INDEXED_CONTROLS;

// The table row of an id, or the template of an indexed id (any index);
// nothing otherwise.
const ControlSpec* find(std::string_view id);

struct IndexedId {
  std::string_view family;
  std::uint64_t index;
  std::string_view field;
  friend bool operator==(const IndexedId&, const IndexedId&) = default;
};
// "family.n.field" with n an unsigned decimal (one optional "+", no
// overflow); the field is the rest after the second dot.
std::optional<IndexedId> split_indexed(std::string_view id);

// The value of the field a control id names; nothing when the id names no
// control or its sample does not exist.
std::optional<double> get(const settings::DevelopSettings& settings, std::string_view id);
// Writes value, clamped to the control's range (a NaN or infinity writes the
// default), into the field the id names. False when no field was written.
bool set(settings::DevelopSettings& settings, std::string_view id, double value);
// The field of an indexed id whose sample exists.
double* indexed_field(settings::DevelopSettings& settings, std::string_view id);

// Every plain control's field clamped to its range (a non-finite value to
// its default), as writing each control's own value back would.
void clamp_all(settings::DevelopSettings& settings);

// One (concrete id, template) pair per existing point-colour sample and
// red-eye record, template by template.
std::vector<std::pair<std::string, const ControlSpec*>> indexed_instances(
    const settings::DevelopSettings& settings);

// A Section from JSON: its name, or an object whose single member is the
// name with the value null.
std::expected<Section, json::Error> read_section(const json::Value& value);
json::Value write_section(Section section);
json::Value write_track(const Track& track);

// The listing of the develop.controls command: the table rows of the
// section (all rows without a filter), then the indexed instances of that
// section, each with "value" (the current value, or null).
json::Value list_controls(const settings::DevelopSettings& settings, std::optional<Section> filter);

}  // namespace osprane::develop::controls

// Reading and writing; the JSON form is declared in develop/controls_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::controls::Section);
