// Completing unfinished sidecar moves, only while the sidecars they carry
// are unchanged, and the catalog records of a failed batch that follow the
// files which stayed at their new names.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/op.h"
#include "engine/rename/moves.h"

namespace osprane::engine::rename {

// Completes the move at `index` and removes it from the list; a message
// and the list unchanged when it cannot.
std::optional<std::string> apply_repair(MoveFs& fs, std::vector<SidecarMove>& moves, std::size_t index);

// Completes every move that one of the paths touches, in list order.
std::optional<std::string> retry_sidecars_for_paths(MoveFs& fs, std::vector<SidecarMove>& moves,
                                                    const std::vector<fs::path>& paths);

// The last setFile record of each photo in `record` whose new file path is
// one of `paths`, appended to `out` in the order the photos first appear.
void set_file_ops_to(const catalog::Op& record, const std::set<std::string>& paths, std::vector<catalog::Op>& out);

}  // namespace osprane::engine::rename
