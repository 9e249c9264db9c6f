// The bind calls of the command modules, collected by bind_handlers.
#pragma once

#include "engine/cmd/table.h"

namespace osprane::engine::cmd {

// edit.undo, edit.redo.
void bind_edit(Binder& binder);
// The view's source, filter, sort, hold and date groups.
void bind_library_view(Binder& binder);
// Selection and keyboard navigation.
void bind_library_select(Binder& binder);
// The read-only queries: photos, statistics, view state, GPU, memory,
// journal.
void bind_query(Binder& binder);
// Renaming by template, capture times, colour-label names and sets.
void bind_manage(Binder& binder);
// XMP sidecars: saving, reading, preferences, retrying waiting writes.
void bind_xmp(Binder& binder);

}  // namespace osprane::engine::cmd
