// What changed about a photo, as the catalog's change queries report it.
#pragma once

#include <cstdint>

namespace osprane::catalog {

using Aspects = std::uint16_t;

namespace aspects {
inline constexpr Aspects RATING = 0x0001;
inline constexpr Aspects FLAG = 0x0002;
inline constexpr Aspects LABEL = 0x0004;
inline constexpr Aspects DEVELOP = 0x0008;
inline constexpr Aspects META = 0x0010;
inline constexpr Aspects CAPTURED = 0x0020;
inline constexpr Aspects FILE = 0x0040;
inline constexpr Aspects ANALYSIS = 0x0080;
inline constexpr Aspects OTHER = 0x0100;
inline constexpr Aspects ALL = 0xffff;
}  // namespace aspects

}  // namespace osprane::catalog
