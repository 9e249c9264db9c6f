// Colour profiles other editors' presets name (Adobe Color, a creative
// profile, a maker's profile) kept as a look reference in the preset and
// matched, where possible, to an imported LUT profile or a built-in one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/interchange/crs.h"
#include "engine/profiles/lut_profile.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::profile_refs {

struct ProfileResolution {
  struct Lut {
    std::string id;
    friend bool operator==(const Lut&, const Lut&) = default;
  };
  struct Builtin {
    std::string id;
    friend bool operator==(const Builtin&, const Builtin&) = default;
  };
  struct NoCounterpart {
    friend bool operator==(NoCounterpart, NoCounterpart) = default;
  };
  struct Unrecognised {
    friend bool operator==(Unrecognised, Unrecognised) = default;
  };
  std::variant<Lut, Builtin, NoCounterpart, Unrecognised> value;
  friend bool operator==(const ProfileResolution&, const ProfileResolution&) = default;
};

// White space collapsed to single blanks, trimmed, lower-cased.
std::string norm(std::string_view text);

// The look reference ({"name", "amount"[, "group"][, "uuid"]}) the
// properties crs:Look/crs:* give, or nothing without a name.
std::optional<json::Value> look_ref(const crs::PropertyTable& props);

ProfileResolution resolve(const json::Value& look, std::span<const profiles::LutProfile> luts);

// Sets the "profile" section's id and amount from its look reference.
// Nothing when there is no look reference; else the resolution and
// whether the id or amount changed.
std::optional<std::pair<ProfileResolution, bool>> apply(json::Value& settings,
                                                        std::span<const profiles::LutProfile> luts);

// Resolves every stored user preset again after the imported LUT profiles
// changed; marks the preset list for saving when any changed.
void refresh(Session& session);

}  // namespace osprane::engine::profile_refs
