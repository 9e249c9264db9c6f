// The tone half of a camera look: a monotone 32-knot curve from scene
// luminance (the program's rendering through a colour model) to display
// luminance (the camera's JPEG), the shadow refit, the tone-only look of a
// black-and-white JPEG, the rank tests that tell whether two renderings show
// the same picture, and the DNG forms of a curve.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/camera_preview/look.h"

namespace osprane::raw::profile {
struct ProfileTables;
}

namespace osprane::engine::camera_preview {

inline constexpr std::size_t kMinTonePairs = 128;

enum class ToneFit : std::uint8_t { Quantile = 0, ConditionalMedian = 1 };

// (scene luminance, display luminance) pairs; nothing when fewer than 128,
// any x not finite and positive, any y not finite, a span of scene
// luminance below a factor 1.5, or knots the curve refuses.
std::optional<CameraTone> fit_tone(ToneFit mode, std::vector<std::pair<double, double>> pairs);

// The edge test of pair collection over one proxy.
bool flat_enough(const Image& image, std::size_t x, std::size_t y, float ratio);

std::optional<CameraTone> fit_tone_with_shadows(ToneFit mode, const std::vector<ColourPair>& strict, const Image& raw,
                                                const Image& jpeg, bool edge_test, float edge_ratio,
                                                const Render& render);

std::optional<CameraLook> fit_tone_only(const Image& raw, const Image& jpeg, const std::optional<PriorLook>& prior);

// Spearman correlation of the raw-side and JPEG-side luminances: ties share
// their mean rank here, and keep input order in rank_correlation.
double rank_correlation_ties(const std::vector<ColourPair>& pairs);
double rank_correlation(const std::vector<ColourPair>& pairs);

// A proxy rendered in place through a DNG's own camera profile; the
// hue/saturation map sees exposure-normalised values (divided by s), the
// look table the exposed ones.
void render_through_profile(Image& proxy, const raw::profile::ProfileTables& tables, float s);

// A curve sampled as DNG ProfileToneCurve points: (0, 0), then 257 points
// from x = 2^-12 to 1 in equal steps of log2 x; 516 values.
std::vector<double> dng_tone_curve(const CameraTone& tone);

// The isotonic (pooled adjacent violators) fit of values in order, unit
// weights, single precision.
void pool_adjacent_violators(std::vector<float>& values);

}  // namespace osprane::engine::camera_preview
