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
// Ratings, flags, labels, turns, face boxes and deletion.
void bind_library_marks(Binder& binder);
// Album trees, smart albums, album photos and the target album.
void bind_library_albums(Binder& binder);
// Info editing, copying and pasting metadata.
void bind_library_info(Binder& binder);
// Photo inspection, metadata dump, develop and history listings, albums.
void bind_query_photo(Binder& binder);
// Library folders and their colour labels.
void bind_library_folders(Binder& binder);
// Saved filter presets.
void bind_filters(Binder& binder);
// Virtual copies and stacks.
void bind_organize(Binder& binder);
// Renaming by template, capture times, colour-label names and sets.
void bind_manage(Binder& binder);
// XMP sidecars: saving, reading, preferences, retrying waiting writes.
void bind_xmp(Binder& binder);
// library.preferences.
void bind_prefs(Binder& binder);
// activity.list, activity.cancel.
void bind_activity(Binder& binder);
// library.info, library.compact, library.clearPreviews.
void bind_library_admin(Binder& binder);
// Point-curve presets and .qvcurve files.
void bind_curves(Binder& binder);
// profile.import, profile.deleteImported.
void bind_lut_profiles(Binder& binder);
// profiles.menu, profiles.list.
void bind_profile_menu(Binder& binder);
// preset.import, preset.export.
void bind_preset_files(Binder& binder);
// pointColor.pick, pointColor.delete, develop.targeted.
void bind_color(Binder& binder);

}  // namespace osprane::engine::cmd
