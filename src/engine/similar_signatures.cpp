#include "engine/similar_signatures.h"

#include "engine/render_jobs.h"

namespace osprane::engine {

namespace {

// Photo ids noted by position up to this many times the signatures kept
// (plus a floor), so that a stray huge id cannot grow the table.
constexpr std::uint64_t kSimilarIdsPerSignature = 4;
constexpr std::uint64_t kSimilarIdFloor = 4096;

}  // namespace

const SimilarSignatures::Signature* SimilarSignatures::find(std::string_view identity) const {
  const auto found = slots_.find(identity);
  return found == slots_.end() ? nullptr : &signatures_[found->second];
}

bool SimilarSignatures::emplace(std::string identity, const Signature& signature) {
  if (signatures_.size() >= NONE) return false;
  const auto slot = static_cast<std::uint32_t>(signatures_.size());
  if (!slots_.try_emplace(identity, slot).second) return false;
  signatures_.push_back(signature);
  identities_.push_back(std::move(identity));
  return true;
}

std::uint32_t SimilarSignatures::slot_of(const catalog::model::Photo& photo) const {
  if (photo.id < by_photo_.size()) {
    const std::uint32_t noted = by_photo_[photo.id];
    if (noted != 0 && render_jobs::identity_is(photo, identities_[noted - 1])) return noted - 1;
  }
  const auto found = slots_.find(render_jobs::identity_string(photo));
  return found == slots_.end() ? NONE : found->second;
}

void SimilarSignatures::remember(catalog::model::PhotoId photo, std::uint32_t slot) {
  if (slot >= signatures_.size()) return;
  if (photo >= by_photo_.size()) {
    if (photo >= kSimilarIdsPerSignature * signatures_.size() + kSimilarIdFloor) return;
    by_photo_.resize(static_cast<std::size_t>(photo) + 1 + by_photo_.size() / 2, 0);
  }
  by_photo_[photo] = slot + 1;
}

}  // namespace osprane::engine
