// Where a raw photo's lens corrections come from: the correction opcodes
// the file carries itself, else a profile of the lens database that
// OSPRANE_LENSFUN_DIR names. The answer is already turned upright.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "develop/embedded_lens.h"
#include "geom/orientation.h"

namespace osprane::lensdb {
struct LensDb;
}
namespace osprane::meta {
struct Metadata;
}
namespace osprane::raw {
struct RawInfo;
}

namespace osprane::engine::lens_profiles {

using develop::settings::EmbeddedLens;

// The file's own correction opcodes (DNG opcode list 3) as lens data.
std::optional<EmbeddedLens> embedded_lens(const raw::RawInfo& info);

// A lens profile's correction for the shot: focal length, camera and lens
// looked up in the database, the crop factor chosen, then turned upright.
std::optional<EmbeddedLens> lookup(const lensdb::LensDb& db, const meta::Metadata& metadata,
                                   geom::Orientation orientation, std::size_t width, std::size_t height);

// The crop factor lookup uses: the 35 mm equivalent ratio e (usable within
// 0.1..20) when it exceeds 1.1 x the camera's factor, else the camera's;
// without a camera e when usable.
std::optional<double> crop_factor(std::optional<double> focal, std::optional<double> focal_35mm,
                                  std::optional<double> camera_factor);

// The file's own data first, else the database (loaded once, on first use).
std::optional<EmbeddedLens> for_raw(const raw::RawInfo& info, const meta::Metadata& metadata);
// The same, extracting the metadata only when the database is consulted.
std::optional<EmbeddedLens> for_raw(const raw::RawInfo& info, const std::function<meta::Metadata()>& metadata);

namespace database {
// The process's lens database: loaded from OSPRANE_LENSFUN_DIR on the first
// call, null when the variable is unset, the folder unreadable or without
// lenses. Never reloaded.
const lensdb::LensDb* get();
}  // namespace database

}  // namespace osprane::engine::lens_profiles
