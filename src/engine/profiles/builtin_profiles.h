// The ids of the program's built-in colour profiles.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace osprane::engine::profiles {

inline constexpr std::array<std::string_view, 22> kBuiltinProfileIds = {
    "qv.color",          "qv.neutral",          "qv.vivid",           "qv.landscape",        "qv.portrait",
    "qv.mono",           "qv.film.warm-print",  "qv.film.cool-fade",  "qv.film.golden-hour", "qv.film.faded-slide",
    "qv.cine.teal-amber", "qv.cine.night-blue", "qv.cine.desert-heat", "qv.cine.neon-dusk",  "qv.muted.matte-soft",
    "qv.muted.bleached", "qv.muted.pastel-haze", "qv.muted.quiet-green", "qv.bw.mono-rich",  "qv.bw.red-filter",
    "qv.bw.soft",        "qv.bw.sepia"};

inline bool is_builtin_profile(std::string_view id) {
  return std::find(kBuiltinProfileIds.begin(), kBuiltinProfileIds.end(), id) != kBuiltinProfileIds.end();
}

}  // namespace osprane::engine::profiles
