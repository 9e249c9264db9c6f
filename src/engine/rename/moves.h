// Moving photo files with their XMP sidecars. A sidecar follows its photo,
// a stem-named sidecar another photo still uses is copied rather than
// taken, a failure half-way is undone as far as possible, and what cannot
// be undone is recorded as unfinished sidecar moves to complete later.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/rename/move_fs.h"
#include "engine/sidecar/xmp_prefs.h"

namespace osprane::engine::rename {

using sidecar::SidecarNaming;

// What was known about one sidecar when a move was recorded.
struct RetainedPacket {
  std::optional<PacketVersion> version;  // none when it could not be read
  fs::path path;                         // kept up to date as sidecars move

  // None when the sidecar still holds the recorded content.
  std::optional<std::string> validate(MoveFs& fs) const;
  friend bool operator==(const RetainedPacket&, const RetainedPacket&) = default;
};

// One sidecar move, done or still to do.
struct SidecarMove {
  fs::path from;
  fs::path to;
  std::vector<RetainedPacket> retained;
  bool shared = false;  // another photo's too: copied, not moved

  // A reason the repair cannot run, or whether it must copy.
  std::expected<bool, std::string> validate_repair(MoveFs& fs) const;
  // The path is at the place of the move's from or to (also when that
  // file does not exist yet).
  bool touches(const fs::path& path, MoveFs& fs) const;
  friend bool operator==(const SidecarMove&, const SidecarMove&) = default;
};

struct MoveError {
  std::string message;
  std::vector<SidecarMove> sidecar_moves;
  bool moved = false;  // the photo file is at its new path after all
};

using FilePair = std::pair<std::string, std::string>;

struct BatchMoveError {
  std::string message;
  std::vector<FilePair> stuck;  // files that stayed at their new path
  std::vector<SidecarMove> sidecar_moves;
};

struct SidecarCandidate {
  fs::path path;
  SidecarNaming naming = SidecarNaming::Stem;
  bool upper = false;
};

// The four sidecar places of a photo path, in their fixed order.
std::vector<SidecarCandidate> sidecars(const fs::path& photo);
// Where a sidecar candidate goes for a new photo path.
fs::path sidecar_destination(const SidecarCandidate& candidate, const fs::path& photo_to);
// The candidate is there (an upper-case spelling only when listed so).
bool sidecar_present(MoveFs& fs, const SidecarCandidate& candidate);

std::vector<fs::path> packet_aliases(const std::vector<RetainedPacket>& retained, const fs::path& path, MoveFs& fs);
void advance_packets(std::vector<RetainedPacket>& retained, const std::vector<fs::path>& aliases,
                     const fs::path& to, bool copied, MoveFs& fs);
void note_companions(std::vector<SidecarMove>& moves, const std::vector<RetainedPacket>& retained);

std::expected<void, MoveError> move_file_with(MoveFs& fs, const std::string& from, const std::string& to);
// All pairs or none: at the first failure the moved ones go back, last first.
std::expected<void, BatchMoveError> move_all(MoveFs& fs, const std::vector<FilePair>& pairs);

}  // namespace osprane::engine::rename
