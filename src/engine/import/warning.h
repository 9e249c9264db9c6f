// Warnings about develop settings of other programs read from a photo's
// files: a camera profile the program does not have, a saved perspective
// transform it cannot take over, camera-raw properties it did not map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/declare.h"

namespace osprane::engine::import {

enum class ImportWarningCode : std::uint8_t { CameraProfile, UprightGeometry, UnmappedXmp };
enum class ImportUprightMode : std::uint8_t { Off, Auto, Level, Vertical, Full, Guided, Unknown };

struct ImportWarning {
  // The photo file it concerns.
  std::string path;
  ImportWarningCode code = ImportWarningCode::UnmappedXmp;
  std::optional<std::string> profile;
  std::optional<ImportUprightMode> mode;
  std::vector<std::string> fields;
  friend bool operator==(const ImportWarning&, const ImportWarning&) = default;
};

}  // namespace osprane::engine::import

// {"path":..,"code":"unmappedXmp","fields":[..]}; profile and mode only
// when set, fields only when not empty.
OSPRANE_JSON_DECLARE(osprane::engine::import::ImportWarningCode);
OSPRANE_JSON_DECLARE(osprane::engine::import::ImportUprightMode);
OSPRANE_JSON_DECLARE(osprane::engine::import::ImportWarning);
