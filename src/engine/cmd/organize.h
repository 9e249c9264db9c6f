// Pieces of the virtual-copy and stack commands: copy numbering, collapsing
// and expanding stacks as one undo step, and moving the active photo out of
// a stack that was just collapsed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "engine/cmd/table.h"

namespace osprane::engine::cmd {

// The N of a copy name "Copy N" (exactly "Copy " then, trimmed, an optional
// "+" and decimal digits within 32 bits); 0 for any other name.
std::uint32_t copy_number(const std::optional<std::string>& name);

// One more than the largest copy number among the copies of `master`
// (deleted ones included), counted in 64 bits so that it never wraps.
std::uint64_t next_copy_number(const catalog::Catalog& catalog, catalog::model::PhotoId master);

// Sets the stacks' collapsed state as one undo step (none when nothing
// changes); after collapsing, fix_active. {"changed": n}.
CommandResult set_collapsed(Session& session, std::span<const catalog::model::StackId> stacks, bool collapsed,
                            std::string_view label);

// When the active photo is out of view inside a stack: the stack's first
// photo in view (else its top) becomes the active and only selected photo.
void fix_active(Session& session);

}  // namespace osprane::engine::cmd
