// One file found by an import scan, as the import dialog lists it and the
// import preview command returns it: what the probe found, or why the file
// cannot be imported, and whether the library already holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/model/enums.h"
#include "catalog/model/ids.h"
#include "json/declare.h"

namespace osprane::engine::import {

struct ImportCandidate {
  // The library photo this file duplicates, when there is one.
  std::optional<catalog::model::PhotoId> existing;
  // The file's path (for a path duplicate, the library photo's path text).
  std::string path;
  // The last component of the scanned path; the whole path without one.
  std::string name;
  // The probe's format text; empty when the file could not be probed.
  std::string format;
  std::optional<std::string> captured;
  // "path" or "content".
  std::optional<std::string> duplicate;
  // Why the file could not be probed.
  std::optional<std::string> error;
  // Why only the file's embedded preview can be shown.
  std::optional<std::string> preview_only;
  std::uint64_t file_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  catalog::model::MediaKind kind = catalog::model::MediaKind::Image;

  friend bool operator==(const ImportCandidate&, const ImportCandidate&) = default;
};

}  // namespace osprane::engine::import

// JSON keys are camelCase; absent optional values are written as null,
// except "previewOnly", which is left out.
OSPRANE_JSON_DECLARE(osprane::engine::import::ImportCandidate);
