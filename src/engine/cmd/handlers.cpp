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
  bind_manage(binder);
  bind_xmp(binder);
}

}  // namespace osprane::engine::cmd
