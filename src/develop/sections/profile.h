// The colour profile that renders a photo, and its colour or black-and-white
// treatment.
#pragma once

#include <cstdint>
#include <string>

#include "json/declare.h"

namespace osprane::develop::settings {

struct Profile {
  // Which colour profile renders the photo ("qv.color", "qv.mono",
  // "qv.bw.sepia", ...). Any text is kept; finding the profile is the
  // renderer's business.
  std::string id = "qv.color";
  // Strength of the profile; the control offers 0 to 200, the record keeps
  // whatever it is given.
  double amount = 100.0;
  // Apply the local tone map that the raw file itself carries.
  bool camera_local_tone = false;

  friend bool operator==(const Profile&, const Profile&) = default;
};

enum class Treatment : std::uint8_t {
  Color,
  Bw,
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/profile_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Profile);
OSPRANE_JSON_DECLARE(osprane::develop::settings::Treatment);
