// A saved export preset: a name and the export options it repeats.
#pragma once

#include <string>

#include "json/declare.h"
#include "json/value.h"

namespace osprane::engine::exporting {

struct ExportPreset {
  std::string name;
  // Export options in the form the export command reads, normally an object.
  json::Value params;
  friend bool operator==(const ExportPreset&, const ExportPreset&) = default;
};

}  // namespace osprane::engine::exporting

OSPRANE_JSON_DECLARE(osprane::engine::exporting::ExportPreset);
