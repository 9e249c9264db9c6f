// What the program writes into a photo's XMP sidecar: its packet, and the
// file contents that merge the packet into an existing sidecar so that
// other programs' properties survive. Writing the file is the caller's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/model/photo.h"
#include "catalog/safe_file.h"

namespace osprane::catalog {
class Catalog;
}

namespace osprane::engine::sidecar {

// The log target of sidecar work.
inline constexpr std::string_view kLogTarget = "osprane_engine::sidecar";

// The packet describing the photo: rating, label (in the library's own
// label names), capture time, descriptive texts, keywords, position and the
// program's own develop settings and flag. `omit_location` leaves out
// every place and the position.
std::string sidecar_packet_with(const catalog::model::Photo& photo, const catalog::Catalog& catalog,
                                bool omit_location);

struct SidecarContents {
  std::string text;
  // The packet was merged into an existing, readable sidecar.
  bool merged = false;
  // The copy kept of an existing sidecar that was not readable as XMP.
  std::optional<std::filesystem::path> backup;
};

// The text to write to the sidecar at `path`: the packet merged into the
// existing sidecar, or the packet alone when there is none (or only blank
// space). An existing sidecar that is not XMP is first copied to
// "{name}.bak-{stamp}" (stamp: the letters and digits of `now`).
catalog::IoResult<SidecarContents> sidecar_contents(const std::filesystem::path& path, std::string packet,
                                                    std::string_view now);

}  // namespace osprane::engine::sidecar
