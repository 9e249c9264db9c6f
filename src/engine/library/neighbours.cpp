// The opener's two calls into neighbouring work that lives elsewhere: the
// refusal of a Lightroom catalog folder and the refresh of stale smart
// previews. Both are no-ops until those modules join the engine.
#include "engine/session.h"

namespace osprane::engine::library {

std::optional<EngineError> lightroom_refusal(const std::filesystem::path&) { return std::nullopt; }

void refresh_smart_previews(Session&) {}

}  // namespace osprane::engine::library
