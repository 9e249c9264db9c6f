// Refreshing the library's stored presets lives apart from the matching, so
// that the readers of foreign files need nothing of the session.
#include <vector>

#include "engine/interchange/profile_refs.h"
#include "engine/session.h"

namespace osprane::engine::profile_refs {

void refresh(Session& session) {
  const std::vector<profiles::LutProfile> luts = session.lut_profiles;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < session.presets.size(); ++i) {
    const auto& preset = session.presets[i];
    if (preset.builtin) continue;
    json::Value copy = preset.settings;
    if (auto outcome = profile_refs::apply(copy, luts); outcome && outcome->second) changed.push_back(i);
  }
  if (changed.empty()) return;
  session.presets_generation = PRESET_GENERATION.fetch_add(1);
  for (const std::size_t i : changed) profile_refs::apply(session.presets[i].settings, luts);
}

}  // namespace osprane::engine::profile_refs
