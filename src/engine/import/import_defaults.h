// What a newly imported photo receives before anything else touches it:
// develop presets for raws and other images (optionally per camera),
// copyright and creator for photos without them, a metadata preset, and the
// settings of the watched-folder import and the card review.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/declare.h"

namespace osprane::engine::import {

struct CameraDefault {
  // Make and model as one text, "Make Model".
  std::string camera;
  // None: this camera gets no preset at all (rawPreset does not apply).
  std::optional<std::string> preset;
  friend bool operator==(const CameraDefault&, const CameraDefault&) = default;
};

struct ImportDefaults {
  std::optional<std::string> raw_preset;
  bool per_camera = false;
  std::vector<CameraDefault> cameras;
  std::optional<std::string> other_preset;
  std::string copyright;
  std::string creator;
  std::optional<std::string> metadata_preset;
  std::optional<std::string> auto_folder;
  bool auto_copy = false;
  std::optional<std::string> auto_album;
  bool show_on_card = false;

  // The develop preset id for a new photo: otherPreset for non-raws; for
  // raws the first per-camera entry whose camera equals `camera` ignoring
  // ASCII case (when perCamera is on), else rawPreset.
  std::optional<std::string_view> preset_for(bool raw, std::string_view camera) const;

  friend bool operator==(const ImportDefaults&, const ImportDefaults&) = default;
};

}  // namespace osprane::engine::import

OSPRANE_JSON_DECLARE(osprane::engine::import::CameraDefault);
OSPRANE_JSON_DECLARE(osprane::engine::import::ImportDefaults);
