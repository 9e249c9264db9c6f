// The develop-settings record: the whole non-destructive edit of one photo,
// with its defaults, equality, hash, patch merge, section switches and the
// views of it that rendering uses.
//
// The record is a plain value. Wherever it is kept longer than one operation
// it is held as a shared immutable copy (SharedSettings) that any thread may
// read; an edit copies it first unless the editor holds the only reference.
// The JSON form is declared in develop/settings_json.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "develop/local/mask.h"
#include "develop/local/red_eye.h"
#include "develop/local/spot.h"
#include "develop/sections/bw_mix.h"
#include "develop/sections/calibration.h"
#include "develop/sections/color_adj.h"
#include "develop/sections/color_grading.h"
#include "develop/sections/crop.h"
#include "develop/sections/detail.h"
#include "develop/sections/effects.h"
#include "develop/sections/enhance.h"
#include "develop/sections/geometry.h"
#include "develop/sections/grain.h"
#include "develop/sections/hdr.h"
#include "develop/sections/lens_blur.h"
#include "develop/sections/light.h"
#include "develop/sections/mixer.h"
#include "develop/sections/optics.h"
#include "develop/sections/point_color.h"
#include "develop/sections/profile.h"
#include "develop/sections/tone_curve.h"
#include "develop/sections/vignette.h"
#include "develop/sections/white_balance.h"
#include "geom/orientation.h"
#include "json/declare.h"
#include "json/error.h"

namespace osprane::json {
class Value;
}

namespace osprane::develop::controls {
enum class Section : std::uint8_t;
}

namespace osprane::develop::settings {

// The rendering process of a photo: 1 is the legacy rendering of photos
// edited before process 2 existed, 2 the current one. Other numbers are
// kept as they are.
struct ProcessVersion {
  std::uint32_t value = 2;

  // True for the current rendering (any value above 1).
  constexpr bool process() const { return value > 1; }

  friend constexpr bool operator==(const ProcessVersion&, const ProcessVersion&) = default;
};

class SettingsView;

struct DevelopSettings {
  // The record's format version, carried as read.
  std::uint32_t version = 1;
  // New records render with the current process; a stored document without
  // "process" reads as 1 so that old edits keep their look.
  ProcessVersion process{2};
  Profile profile;
  Treatment treatment = Treatment::Color;
  WhiteBalance wb;
  Light light;
  Hdr hdr;
  ToneCurve curve;
  ColorAdj color;
  Mixer mixer;
  std::vector<PointColor> point_colors;
  BwMix bw_mix;
  ColorGrading grading;
  Effects effects;
  Vignette vignette;
  Grain grain;
  Detail detail;
  Optics optics;
  Geometry geometry;
  Crop crop;
  geom::Orientation orientation = geom::Orientation::Normal;
  std::vector<Mask> masks;
  std::vector<Spot> spots;
  std::vector<RedEye> red_eye;
  LensBlur lens_blur;
  Enhance enhance;
  Calibration calibration;
  // Names of the sections switched off (controls::Section names); any text
  // is kept.
  std::vector<std::string> disabled_sections;

  // The default record: what a new photo and a full reset get.
  static DevelopSettings defaults() { return DevelopSettings{}; }
  // The first settings of a raw photo: its as-shot white balance, some
  // sharpening and colour noise reduction.
  static DevelopSettings for_raw(double temperature, double tint);

  // A deep copy sharing nothing with this record.
  DevelopSettings clone() const { return *this; }
  // Field by field in declaration order; floating-point fields by IEEE
  // equality (0 == -0, a NaN anywhere makes the record unequal to itself).
  bool eq(const DevelopSettings& other) const { return *this == other; }
  friend bool operator==(const DevelopSettings&, const DevelopSettings&) = default;

  // 64-bit FNV-1a of the compact JSON text: the key of render caches.
  std::uint64_t hash64() const;
  // The JSON value form ("process" 1 and a default "hdr" left out). A
  // non-finite number is written as its field's default so that the value
  // always reads back.
  json::Value to_json() const;
  // Reads a copy of the value (object or positional array).
  static json::Result<DevelopSettings> from_json(const json::Value& value);
  // Reads and consumes a value.
  static json::Result<DevelopSettings> read_json_value(json::Value&& value);
  // Reads a whole document; only white space may follow the record.
  static json::Result<DevelopSettings> read_json_text(std::string_view text);
  // The compact JSON text as stored (non-finite numbers as field defaults).
  std::string to_json_text() const;

  // The settings with a partial JSON document merged in and read back; the
  // reader's error when the result does not read. A patch that sets "wb"
  // "temp" or "tint" without "scale" puts the scale back to legacy.
  json::Result<DevelopSettings> merged(const json::Value& patch) const;

  // Equal to the defaults apart from white balance and process version.
  bool is_unedited() const;

  // Section switches: a section is on unless its name is listed.
  bool section_enabled(std::string_view name) const;
  void set_section_enabled(std::string_view name, bool enabled);
  // Every control of the section back to its default, plus the section's
  // non-slider state (point curves, white-balance mode, denoise switch).
  void reset_section(controls::Section section);

  // The settings as rendered: switched-off light, color and detail
  // sections reset. Borrows this record when nothing changes.
  SettingsView effective() const;
  // The SDR rendition of an HDR edit: HDR off and the SDR offsets added.
  // Borrows this record when HDR is off.
  SettingsView sdr_rendition() const;

  // Strength of AI denoising, 0..1.
  float denoise_amount() const;
  // One above the largest mask id (1 without masks); gaps are not reused.
  std::uint32_t next_mask_id() const;
};

// Either the record it was derived from, untouched, or an owned changed
// copy; used alike in both cases. A borrowing view must not outlive the
// record it borrows.
class SettingsView {
 public:
  explicit SettingsView(const DevelopSettings& borrowed) : borrowed_(&borrowed) {}
  explicit SettingsView(DevelopSettings&& owned) : owned_(std::move(owned)) {}

  const DevelopSettings& get() const { return owned_ ? *owned_ : *borrowed_; }
  const DevelopSettings& operator*() const { return get(); }
  const DevelopSettings* operator->() const { return &get(); }
  bool is_copy() const { return owned_.has_value(); }

 private:
  const DevelopSettings* borrowed_ = nullptr;
  std::optional<DevelopSettings> owned_;
};

// A shared immutable copy of settings.
using SharedSettings = std::shared_ptr<const DevelopSettings>;

// A new handle to a new default record (no instance is shared process-wide).
SharedSettings default_shared();
// A new handle owning the record.
SharedSettings share(DevelopSettings settings);
// Write access through a handle, copy on write: the record is changed in
// place only when this handle is its only owner; otherwise the handle is
// pointed at a private copy first and the other owners keep the original.
DevelopSettings& make_mut(SharedSettings& handle);

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/settings_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::DevelopSettings);
