// What the command table's availability rules read from a session, and
// the command list as published for it.
#include <algorithm>

#include "engine/cmd/table.h"
#include "engine/session.h"

namespace osprane::engine {

cmd::AvailabilityContext Session::availability_context() const {
  cmd::AvailabilityContext c;
  c.active_set = selection.active.has_value();
  const auto active_photo = selection.active ? catalog.photo(*selection.active) : catalog::PhotoPtr();
  c.active_exists = static_cast<bool>(active_photo);
  c.selection_count = selection.ids.size();
  c.clipboard = clipboard.has_value();
  c.can_undo = !undo.empty();
  c.can_redo = !redo.empty();
  c.catalog_has_stacks = !catalog.stacks().empty();
  c.library_photos = catalog.photos().size();
  c.library_open = library.has_value();
  c.photos_runner = false;

  const std::vector<PhotoId> chosen = selected();
  bool all_local = !chosen.empty();
  for (PhotoId id : chosen) {
    auto p = catalog.photo(id);
    if (!p || !p->local) all_local = false;
    if (p && catalog.stack_id_of(id)) c.selected_in_stack = true;
    if (p && p->develop->process.value < cmd::kCurrentProcessVersion) c.selected_outdated_process = true;
  }
  c.selected_all_local = all_local;
  if (active_photo) {
    if (auto index = active_photo->history_index()) {
      c.history_before = *index > 0;
      c.history_after = *index + 1 < active_photo->history.size();
    }
  }
  return c;
}

json::Value Session::commands_json() const {
  const cmd::AvailabilityContext context = availability_context();
  json::Value out = json::Value::array();
  for (const cmd::CommandSpec& spec : cmd::command_specs()) {
    out.push_back(cmd::to_json(cmd::command_info(spec, context)));
  }
  return out;
}

}  // namespace osprane::engine
