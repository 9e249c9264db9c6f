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
// The keyword hierarchy; calls the two below.
void bind_keywords(Binder& binder);
// Keyword sets.
void bind_keyword_sets(Binder& binder);
// keyword.export, keyword.import.
void bind_keyword_files(Binder& binder);
// Metadata presets.
void bind_metadata(Binder& binder);
// photo.autoTagTracklog.
void bind_geotag(Binder& binder);
// Place names: status, reverse geocoding, the download.
void bind_geocode(Binder& binder);
// library.findSimilar, photo.analyze.
void bind_cull(Binder& binder);
// Auto tone and the automatic black-and-white mix.
void bind_develop_auto(Binder& binder);
// White balance modes and the selector.
void bind_develop_wb(Binder& binder);
// Treatment, profile, favourite profiles, point curve, HDR.
void bind_develop_treatment(Binder& binder);
// The crop commands.
void bind_develop_crop(Binder& binder);
// Upright and its guides.
void bind_develop_upright(Binder& binder);
// Quick develop and exposure matching.
void bind_develop_quick(Binder& binder);
// Develop values: set, nudge, merge, resets, process update, section
// switches and slider interactions.
void bind_develop(Binder& binder);
// Before/after settings.
void bind_develop_before(Binder& binder);
// Copying, pasting and syncing settings; Auto Sync.
void bind_develop_copy(Binder& binder);
// Develop presets.
void bind_develop_presets(Binder& binder);
// Versions and history.
void bind_develop_history(Binder& binder);
// library.devices: the cameras and cards mounted now.
void bind_library_devices(Binder& binder);
// library.missing, photo.relink, library.findMissing.
void bind_missing(Binder& binder);
// Folders on disk, moving photos into a folder, browsing and Local photos.
void bind_browse(Binder& binder);
// folder.scanChanges, folder.synchronize.
void bind_sync(Binder& binder);
// library.recheckPreviewOnly.
void bind_recheck(Binder& binder);
// library.import, library.importPreview, library.autoImport, library.autoImportScan
void bind_library_import(Binder& binder);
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
// photo.convertToDng.
void bind_convert_dng(Binder& binder);
// photo.duplicate, photo.reload.
void bind_convert_copies(Binder& binder);
// The preview builds and smart previews.
void bind_previews(Binder& binder);
// Masks, components, brush strokes, AI selections, the segmentation
// model's commands and mask management.
void bind_masks(Binder& binder);
// The saved mask effects: listing, editing, applying, tool defaults.
void bind_mask_effects(Binder& binder);
// mask.importEffects, mask.exportEffects.
void bind_mask_effect_files(Binder& binder);
// Spot removal and the dust and blemish finders.
void bind_masks_spots(Binder& binder);
// Red-eye and pet-eye corrections.
void bind_masks_redeye(Binder& binder);

// export.presets, export.savePreset, export.deletePreset, export.checkTarget,
// export.addToPhotos, export.photosImports.
void bind_export(Binder& binder);

}  // namespace osprane::engine::cmd
