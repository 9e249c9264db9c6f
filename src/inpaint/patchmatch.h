// Exemplar-based hole completion: for every pixel whose patch touches the
// hole, PatchMatch (propagation plus random search) finds the best-matching
// fully known patch, and the hole pixels are re-synthesised by weighted
// voting of the overlapping matches, coarse to fine over an image pyramid
// whose coarsest level is seeded with the membrane fill.
//
// Images and masks are laid out as for the membrane fill. Every random
// sequence is seeded from the level, iteration, pass and band numbers, so a
// result does not depend on the number of worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/function_ref.h"

namespace osprane::inpaint::patchmatch {

struct CompleteParams {
  std::uint64_t patch_radius = 3;    // patches are (2r + 1)²; 0 counts as 1
  std::uint64_t iterations = 8;      // at the coarsest level, halved per finer level
  std::uint64_t min_iterations = 2;  // floor of the halved count
  std::uint64_t passes = 2;          // matching passes per iteration
  std::uint64_t large_hole = 96;     // hole extent above which finer levels run one cheap pass
  std::uint64_t seed = 1;
  friend bool operator==(const CompleteParams&, const CompleteParams&) = default;
};

enum class Outcome : std::uint8_t { Completed, NotPossible, Cancelled };

struct Completion {
  Outcome outcome = Outcome::NotPossible;
  std::vector<float> pixels;  // with Completed
};

// The completed pixels, or nothing when completion is not possible
// (inconsistent sizes, no channels, or no fully known patch at full
// resolution). A mask without holes gives a copy of the pixels.
std::optional<std::vector<float>> complete(std::size_t width, std::size_t height, std::size_t channels,
                                           std::span<const float> pixels, std::span<const std::uint8_t> mask,
                                           const CompleteParams& params);

// The same, asking `cancel` (from any thread) at fixed points and stopping
// with Cancelled when it answers true.
Completion complete_with(std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
                         std::span<const std::uint8_t> mask, const CompleteParams& params,
                         base::FunctionRef<bool()> cancel);

}  // namespace osprane::inpaint::patchmatch
