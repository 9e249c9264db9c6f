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
// library.preferences.
void bind_prefs(Binder& binder);
// activity.list, activity.cancel.
void bind_activity(Binder& binder);
// library.info, library.compact, library.clearPreviews.
void bind_library_info(Binder& binder);

}  // namespace osprane::engine::cmd
