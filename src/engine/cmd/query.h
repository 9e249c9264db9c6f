// Pieces of the query commands other commands and front ends use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/model/album.h"
#include "catalog/model/photo.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

// The device-error text of a build without a GPU back end.
inline constexpr std::string_view kNoGpuBackEnd = "no GPU back end in this build";

struct GpuReason {
  std::string text;
  // Switched off by the environment or the preference (not merely absent).
  bool env_or_preference = false;
};

// Why GPU rendering is not in use, in the order the reasons are tested:
// the environment, the preference, then the missing back end.
GpuReason gpu_unavailable_reason(bool preference);

// The compact photo object of catalog.query.
json::Value photo_summary(const catalog::model::Photo& photo);

// The one photo a single-photo query is about: `id` when it is a whole
// number ("no such photo {id}" when the catalog lacks it), else the active
// photo, else "no photo".
std::expected<catalog::model::PhotoId, EngineError> photo_arg(const Session& session, const json::Value& params);

// One node of the album tree: id, name, folder, count, cover and children
// (from `all`, in its order; none written 64 levels down), and for a smart
// album its rules, their description and their problems.
json::Value album_json(const catalog::model::Album& album, std::span<const catalog::model::Album* const> all,
                       const catalog::Catalog& catalog, std::size_t depth);

// {exif: [{group, tag, name, value}], xmp: [{name, value}]} of a photo
// file's bytes; the XMP from `sidecar` when given, else from the file; the
// program's own qv: properties left out.
json::Value metadata_rows(std::span<const std::uint8_t> file, const std::optional<std::string>& sidecar);

}  // namespace osprane::engine::cmd
