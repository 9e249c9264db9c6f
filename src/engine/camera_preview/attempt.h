// Fit attempts: one pair of proxies into a complete camera look, scored on
// held-out pairs and accepted only when it clearly beats the program's
// default rendering; and the ordered search over attempt options.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/camera_preview/look.h"

namespace osprane::engine::camera_preview {

// Four flags packed into the bytes of one word (a byte of 1 means set).
struct AttemptOptions {
  std::uint32_t word = 0;

  bool conditional_median() const { return (word & 0xffu) == 1; }
  bool keep_look() const { return ((word >> 8) & 0xffu) == 1; }
  bool away_from_edges() const { return ((word >> 16) & 0xffu) == 1; }
  bool include_dark() const { return ((word >> 24) & 0xffu) == 1; }
  friend bool operator==(const AttemptOptions&, const AttemptOptions&) = default;
};

inline constexpr std::uint32_t kConditionalMedian = 0x1;
inline constexpr std::uint32_t kKeepLook = 0x100;
inline constexpr std::uint32_t kAwayFromEdges = 0x10000;
inline constexpr std::uint32_t kIncludeDark = 0x1000000;

// Acceptance: the held-out linear error below this share of the default
// rendering's, and at most this mean squared error per channel.
inline constexpr double kAcceptShare = 0.7;
inline constexpr double kMaxMeanSquare = 0.1 * 0.1;

// The held-out scores of a rendering, summed over channels.
struct HoldoutScore {
  double linear = 0.0;
  double gamma = 0.0;
  std::size_t channels = 0;
};

std::optional<CameraLook> fit_attempt(const Image& raw, const Image& jpeg, const std::optional<PriorLook>& prior,
                                      AttemptOptions options);

std::optional<std::pair<CameraLook, AttemptOptions>> search_ordered(const Image& raw, const Image& jpeg,
                                                                    const std::optional<PriorLook>& prior);

// The option words search_ordered tries, in order.
std::vector<std::uint32_t> search_order(bool has_prior);

// The acceptance rule, apart so that its boundaries can be shown.
bool accepts(double fitted_linear, double default_linear, std::size_t channels);

}  // namespace osprane::engine::camera_preview
