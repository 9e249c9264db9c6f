// The table's static rows (no handlers), in table order.
#pragma once

#include <span>

#include "engine/cmd/table.h"

namespace osprane::engine::cmd::internal {

std::span<const CommandSpec> static_rows();

}  // namespace osprane::engine::cmd::internal
