// The cameras and cards the program can import from, scanned now.
#include "engine/cmd/internal/modules.h"
#include "engine/devices/devices.h"
#include "engine/session.h"

namespace osprane::engine::cmd {

namespace {

CommandResult devices_list_command(Session&, const json::Value&) {
  // Scans on the calling thread and stores the list in the process-wide
  // watch, which tells its listener when the list changed.
  return devices::to_json(devices::devices_now());
}

}  // namespace

void bind_library_devices(Binder& binder) { binder.bind("library.devices", devices_list_command); }

}  // namespace osprane::engine::cmd
