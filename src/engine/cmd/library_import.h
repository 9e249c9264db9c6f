// The import commands of the library module: reading an import's
// parameters, shaping an import's outcome into the command result, and the
// listing of a watched folder for automatic import.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/model/ids.h"
#include "engine/error.h"
#include "engine/import/commit.h"
#include "engine/import/options.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

struct ImportRequest {
  std::optional<catalog::model::AlbumId> album;
  std::vector<std::string> paths;
  import::ImportOptions options;
  std::optional<std::string> album_name;
};

// The parameters of library.import, checked in order; the first failing
// check decides the error.
std::expected<ImportRequest, EngineError> import_params(const Session& session, const json::Value& params);

// The command result of an import run; the photos go into the album (or a
// new album of that name) when there are any.
std::expected<json::Value, EngineError> import_batch_done(Session& session, import::ImportReport report,
                                                          std::optional<catalog::model::AlbumId> album,
                                                          std::optional<std::string> album_name);

// (path, size) of the regular, not hidden files directly in the folder.
std::expected<std::vector<std::pair<std::string, std::uint64_t>>, std::string> list_auto_import_folder(
    const std::string& folder);

}  // namespace osprane::engine::cmd
