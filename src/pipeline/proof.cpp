#include "pipeline/proof.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace osprane::pipeline::output {
namespace {

struct ProofProfiles {
  std::mutex lock;
  // Oldest first; keys are unique and never 0.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const ProofLut>>> tables;
};

ProofProfiles& proof_profiles() {
  static ProofProfiles profiles;
  return profiles;
}

std::shared_ptr<const ProofLut> registered(std::uint64_t key) {
  if (key == 0) return nullptr;
  ProofProfiles& p = proof_profiles();
  std::lock_guard guard(p.lock);
  for (const auto& [k, table] : p.tables) {
    if (k == key) return table;
  }
  return nullptr;
}

color::Mat3F multiply_f32(const color::Mat3F& a, const color::Mat3F& b) {
  color::Mat3F out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  return out;
}

}  // namespace

std::optional<ProofLut> ProofLut::from_entries(std::uint32_t size, std::vector<Entry> entries) {
  if (size < MIN_SIZE || size > MAX_SIZE) return std::nullopt;
  if (entries.size() != std::size_t{size} * size * size) return std::nullopt;
  for (const Entry& e : entries)
    for (float v : e)
      if (!std::isfinite(v)) return std::nullopt;
  return ProofLut(size, std::move(entries));
}

ProofLut::Entry ProofLut::sample(const std::array<float, 3>& rgb) const {
  const OutputTrc srgb = OutputTrc::srgb();
  const std::size_t n = size_;
  std::array<std::size_t, 3> i{};
  std::array<float, 3> t{};
  for (int c = 0; c < 3; ++c) {
    const float f = srgb.encode(rgb[c]) * static_cast<float>(n - 1);
    // A NaN channel reads the first cell.
    i[c] = f > 0.0f ? std::min(static_cast<std::size_t>(f), n - 2) : 0;
    t[c] = f > 0.0f ? f - static_cast<float>(i[c]) : 0.0f;
  }
  Entry out{};
  for (std::size_t a = 0; a < 2; ++a) {
    const float wa = a ? t[0] : 1.0f - t[0];
    for (std::size_t b = 0; b < 2; ++b) {
      const float wb = b ? t[1] : 1.0f - t[1];
      for (std::size_t c = 0; c < 2; ++c) {
        const float w = wa * wb * (c ? t[2] : 1.0f - t[2]);
        const Entry& e = entries_[((i[0] + a) * n + (i[1] + b)) * n + (i[2] + c)];
        for (int k = 0; k < 4; ++k) out[k] += w * e[k];
      }
    }
  }
  return out;
}

std::uint64_t register_proof_profile(std::uint64_t key, ProofLut table) {
  if (key == 0) key = 1;
  auto shared = std::make_shared<const ProofLut>(std::move(table));
  ProofProfiles& p = proof_profiles();
  std::lock_guard guard(p.lock);
  std::erase_if(p.tables, [&](const auto& entry) { return entry.first == key; });
  p.tables.emplace_back(key, std::move(shared));
  if (p.tables.size() > MAX_PROOF_PROFILES) {
    p.tables.erase(p.tables.begin(), p.tables.end() - static_cast<std::ptrdiff_t>(MAX_PROOF_PROFILES));
  }
  return key;
}

ProofParams Proof::params(OutputSpace target) const {
  ProofParams out;
  out.lut = registered(profile);
  out.to_proof = from_working(space).to_f32();
  out.proof_luma = luma(space);
  out.from_proof = rgb_space(space).to_space(rgb_space(target)).to_f32();
  out.dest_warning = dest_warning;
  out.display_warning = display_warning;
  return out;
}

ProofParams Proof::params_display(const DisplaySpace& display) const {
  ProofParams out = params(OutputSpace::Srgb);
  out.from_proof = multiply_f32(display.from_working, rgb_space(space).to_space(color::REC2020).to_f32());
  return out;
}

}  // namespace osprane::pipeline::output
