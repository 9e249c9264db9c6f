// Non-finite values the tests feed to the code under test, declared once so
// that test files compiled together do not define them twice.
#pragma once

#include <limits>

namespace osprane::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInff = std::numeric_limits<float>::infinity();

}  // namespace osprane::testing
