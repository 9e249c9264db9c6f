// Moving the active photo through the view, shared by the arrow keys and
// the rating and flag commands' `advance`.
#pragma once

#include <cstdint>

#include "engine/cmd/table.h"

namespace osprane::engine::cmd {

// Moves the active photo `delta` places through the view (held within it;
// from outside the view to its first photo) and makes it the only selected
// photo: {"active": id}, or null when nothing is in view.
CommandResult step(Session& session, std::int64_t delta);

}  // namespace osprane::engine::cmd
