// Identifiers of photos, albums and stacks: unsigned 64-bit numbers handed
// out by the catalog's counters (0 is never handed out). In JSON a bare
// integer, and the quoted digits where it keys an object (json/id_map.h).
#pragma once

#include <cstdint>
#include <string>

namespace osprane::catalog::model {

using PhotoId = std::uint64_t;
using AlbumId = std::uint64_t;
using StackId = std::uint64_t;

// Their text in messages: "PhotoId(12)", "AlbumId(3)", "StackId(7)".
std::string photo_id_text(PhotoId id);
std::string album_id_text(AlbumId id);
std::string stack_id_text(StackId id);

}  // namespace osprane::catalog::model
