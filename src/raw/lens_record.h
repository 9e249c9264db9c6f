// What a camera recorded about its own lens corrections, whatever its
// maker: for vignetting, lateral chromatic aberration and distortion,
// whether the camera had the correction on and the numbers it stored. The
// corrections development applies reach it as opcodes; this record says
// what the file held, for display and for choosing between the camera's
// corrections and a lens profile.
#pragma once

#include <cstdint>
#include <vector>

namespace osprane::raw {

struct LensCorrectionRecord {
  enum class State : std::uint8_t { Unrecorded, Off, On, Unavailable };

  struct Correction {
    State state = State::Unrecorded;
    std::vector<std::int16_t> parameters;  // as the camera stored them; empty when none were usable
    friend bool operator==(const Correction&, const Correction&) = default;
  };

  Correction vignetting;
  Correction chromatic_aberration;
  Correction distortion;
  bool distortion_applied = false;  // the distortion became an opcode of list 3

  friend bool operator==(const LensCorrectionRecord&, const LensCorrectionRecord&) = default;
};

}  // namespace osprane::raw
