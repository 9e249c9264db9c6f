// The opener's call into a neighbouring module: the refusal of a Lightroom
// catalog folder. (The refresh of stale smart previews lives with the
// preview commands.)
#include "engine/lightroom_folder/lightroom_folder.h"
#include "engine/session.h"

namespace osprane::engine::library {

std::optional<EngineError> lightroom_refusal(const std::filesystem::path& path) {
  return lightroom_folder::refuse_lightroom(path);
}

}  // namespace osprane::engine::library
