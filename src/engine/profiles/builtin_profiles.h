// The program's built-in colour profiles: id, display name and group, in
// the one order every listing uses.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace osprane::engine::profiles {

struct ProfileInfo {
  std::string_view id;
  std::string_view name;
  std::string_view group;
  friend bool operator==(const ProfileInfo&, const ProfileInfo&) = default;
};

inline constexpr std::array<ProfileInfo, 22> kBuiltinProfiles = {{
    {"qv.color", "Color", "Basic"},
    {"qv.neutral", "Neutral", "Basic"},
    {"qv.vivid", "Vivid", "Basic"},
    {"qv.landscape", "Landscape", "Basic"},
    {"qv.portrait", "Portrait", "Basic"},
    {"qv.mono", "Monochrome", "Basic"},
    {"qv.film.warm-print", "Warm Print", "Film"},
    {"qv.film.cool-fade", "Cool Fade", "Film"},
    {"qv.film.golden-hour", "Golden Hour", "Film"},
    {"qv.film.faded-slide", "Faded Slide", "Film"},
    {"qv.cine.teal-amber", "Teal & Amber", "Cinematic"},
    {"qv.cine.night-blue", "Night Blue", "Cinematic"},
    {"qv.cine.desert-heat", "Desert Heat", "Cinematic"},
    {"qv.cine.neon-dusk", "Neon Dusk", "Cinematic"},
    {"qv.muted.matte-soft", "Matte Soft", "Muted"},
    {"qv.muted.bleached", "Bleached", "Muted"},
    {"qv.muted.pastel-haze", "Pastel Haze", "Muted"},
    {"qv.muted.quiet-green", "Quiet Green", "Muted"},
    {"qv.bw.mono-rich", "Mono Rich", "B&W"},
    {"qv.bw.red-filter", "Mono Red Filter", "B&W"},
    {"qv.bw.soft", "Mono Soft", "B&W"},
    {"qv.bw.sepia", "Sepia Tone", "B&W"},
}};

// Compared whole and byte for byte.
inline bool is_builtin_profile(std::string_view id) {
  return std::any_of(kBuiltinProfiles.begin(), kBuiltinProfiles.end(), [&](const auto& p) { return p.id == id; });
}

}  // namespace osprane::engine::profiles
