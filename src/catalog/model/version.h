// Named versions, edit-history steps and the culling analysis of a photo.
// Versions and steps share their develop settings (copying one shares the
// settings record); equality compares the settings by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "develop/settings.h"
#include "json/declare.h"

namespace osprane::catalog::model {

using develop::settings::SharedSettings;

// The default develop settings: one record, shared by every holder that has
// them (most photos of a library), which copies it before any change.
SharedSettings default_settings();

struct Version {
  std::string name;
  // YYYY-MM-DDTHH:MM:SS in UTC as written by the session; kept as opaque text.
  std::string created;
  SharedSettings settings = default_settings();
  bool auto_made = false;

  friend bool operator==(const Version& a, const Version& b) {
    return a.name == b.name && a.created == b.created && *a.settings == *b.settings && a.auto_made == b.auto_made;
  }
};

struct HistoryStep {
  std::string label;
  SharedSettings settings = default_settings();

  friend bool operator==(const HistoryStep& a, const HistoryStep& b) {
    return a.label == b.label && *a.settings == *b.settings;
  }
};

struct Analysis {
  float sharpness = 0.0f;  // 0..100, higher is sharper
  float clipped = 0.0f;    // fraction 0..1 of clipped pixels
  std::optional<std::uint32_t> group;
  bool best = false;

  friend bool operator==(const Analysis&, const Analysis&) = default;
};

}  // namespace osprane::catalog::model

OSPRANE_JSON_DECLARE(osprane::catalog::model::Version);
OSPRANE_JSON_DECLARE(osprane::catalog::model::HistoryStep);
OSPRANE_JSON_DECLARE(osprane::catalog::model::Analysis);
