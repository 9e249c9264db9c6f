// The opener's calls into neighbouring modules: the refusal of a Lightroom
// catalog folder, and the refresh of stale smart previews, which belongs to
// the render-job commands and does nothing until they are built.
#include "engine/lightroom_folder/lightroom_folder.h"
#include "engine/session.h"

namespace osprane::engine::library {

std::optional<EngineError> lightroom_refusal(const std::filesystem::path& path) {
  return lightroom_folder::refuse_lightroom(path);
}

void refresh_smart_previews(Session&) {}

}  // namespace osprane::engine::library
