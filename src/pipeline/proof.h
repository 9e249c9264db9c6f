// Soft proofing: the user's proof settings, soft-proof tables of registered
// output profiles (printers, papers), and the per-render parameters the
// finish stage proofs with.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "color/perceptual.h"
#include "pipeline/display.h"
#include "pipeline/output.h"

namespace osprane::pipeline::output {

// A soft-proof table of one output profile: n^3 entries of four values over
// a grid spaced evenly in sRGB-encoded working values, red slowest. An
// entry holds the colour the profile reproduces (linear working RGB) and an
// out-of-gamut measure, above PROOF_GAMUT_LIMIT meaning outside the gamut.
class ProofLut {
 public:
  using Entry = std::array<float, 4>;
  static constexpr std::uint32_t MIN_SIZE = 2;
  static constexpr std::uint32_t MAX_SIZE = 129;

  // Takes the entries; nothing when the size is outside 2..129, the list is
  // not n^3 long or any value is not finite.
  static std::optional<ProofLut> from_entries(std::uint32_t size, std::vector<Entry> entries);

  // The table's four values for a working-space colour (clamped to 0..1):
  // trilinear over the eight surrounding entries.
  Entry sample(const std::array<float, 3>& rgb) const;

  std::uint32_t size() const { return size_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  ProofLut(std::uint32_t size, std::vector<Entry> entries) : entries_(std::move(entries)), size_(size) {}
  std::vector<Entry> entries_;
  std::uint32_t size_ = 0;
};

inline constexpr float PROOF_GAMUT_LIMIT = 0.02f;
// At most this many tables are registered at once; the oldest go first.
inline constexpr std::size_t MAX_PROOF_PROFILES = 8;

// Registers a table under a caller-chosen key (0 is stored as 1), replacing
// a table with the same key, and returns the key used. A replaced or evicted
// table stays valid for the renders that hold it.
std::uint64_t register_proof_profile(std::uint64_t key, ProofLut table);

struct ProofParams {
  std::shared_ptr<const ProofLut> lut;  // the registered table, if any
  color::Mat3F to_proof{};              // working space to the proof space
  std::array<float, 3> proof_luma{};
  color::Mat3F from_proof{};  // proof space to the target (output space or display RGB)
  bool dest_warning = false;
  bool display_warning = false;
};

// The soft-proof settings, stored in the user-interface state.
struct Proof {
  OutputSpace space = OutputSpace::Srgb;  // proofed against when no table is registered
  bool dest_warning = false;              // mark colours the proof cannot reproduce
  bool display_warning = false;           // mark colours the target cannot show
  std::uint64_t profile = 0;              // key of a registered table; 0 for none

  // Parameters for rendering into an output space.
  ProofParams params(OutputSpace target) const;
  // Parameters for rendering onto a display.
  ProofParams params_display(const DisplaySpace& display) const;

  friend constexpr bool operator==(const Proof&, const Proof&) = default;
};

}  // namespace osprane::pipeline::output
