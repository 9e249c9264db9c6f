// Where each command module binds its handlers to the table's rows: one
// call per module, added as the module is built.
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/table.h"

namespace osprane::engine::cmd {

void bind_handlers(Binder& binder) {
  bind_edit(binder);
  bind_library_view(binder);
  bind_library_select(binder);
  bind_query(binder);
  bind_library_marks(binder);
  bind_library_albums(binder);
  bind_library_info(binder);
  bind_organize(binder);
  bind_query_photo(binder);
  bind_filters(binder);
  bind_library_folders(binder);
  bind_manage(binder);
  bind_xmp(binder);
  bind_prefs(binder);
  bind_activity(binder);
  bind_library_admin(binder);
  bind_keywords(binder);
  bind_metadata(binder);
  bind_geotag(binder);
  bind_geocode(binder);
  bind_cull(binder);
  bind_develop_auto(binder);
  bind_develop_wb(binder);
  bind_develop_treatment(binder);
  bind_develop_crop(binder);
  bind_develop_upright(binder);
  bind_develop_quick(binder);
  bind_develop(binder);
  bind_develop_before(binder);
  bind_develop_copy(binder);
  bind_develop_presets(binder);
  bind_develop_history(binder);
  bind_library_devices(binder);
  bind_missing(binder);
  bind_browse(binder);
  bind_sync(binder);
  bind_recheck(binder);
  bind_library_import(binder);
  bind_curves(binder);
  bind_lut_profiles(binder);
  bind_profile_menu(binder);
  bind_preset_files(binder);
  bind_color(binder);
  bind_convert_dng(binder);
  bind_convert_copies(binder);
  bind_previews(binder);
  bind_masks(binder);
  bind_mask_effects(binder);
  bind_mask_effect_files(binder);
  bind_masks_spots(binder);
  bind_masks_redeye(binder);
  bind_export(binder);
}

}  // namespace osprane::engine::cmd
