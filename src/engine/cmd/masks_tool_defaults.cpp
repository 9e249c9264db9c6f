// The adjustments a new mask starts with: the mask effect the user chose
// as the default of that kind of mask, laid over neutral adjustments.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "engine/cmd/masks.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd::mask_effects {

develop::settings::LocalAdjustments new_mask_adjust(const Session& session, std::string_view kind) {
  const develop::settings::LocalAdjustments neutral;
  const auto chosen = session.tool_effects.find(std::string(kind));
  if (chosen == session.tool_effects.end()) return neutral;
  const std::string_view wanted = base::trim_white_space(chosen->second);
  const auto effect = std::find_if(session.mask_effects.begin(), session.mask_effects.end(), [&](const auto& e) {
    return base::equals_ignoring_ascii_case(base::trim_white_space(e.name), wanted);
  });
  if (effect == session.mask_effects.end()) return neutral;
  json::Value out = json::to_value(neutral);
  const json::Value from = json::to_value(effect->adjust);
  const auto* keys = from.if_object();
  for (const auto& [key, value] : *keys) {
    if (key == "amount") continue;
    const bool listed = effect->fields.empty() ||
                        std::find(effect->fields.begin(), effect->fields.end(), key) != effect->fields.end();
    if (listed) out[key] = value;
  }
  if (effect->with_amount) out["amount"] = from.find("amount") ? *from.find("amount") : json::Value(100.0);
  auto read = json::from_value<develop::settings::LocalAdjustments>(out);
  return masks::clamp_local(read ? *read : neutral);
}

}  // namespace osprane::engine::cmd::mask_effects
