// The look signatures of photos, by source identity, kept for the life of
// the session so that similar-photo searches decode each photo once. The
// signatures sit one after another in one array; a photo seen before finds
// its slot again by its id, checked against its identity, without building
// the identity string or hashing it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/model/photo.h"
#include "pipeline/analysis/cull.h"

namespace osprane::engine {

class SimilarSignatures {
 public:
  using Signature = pipeline::cull::Signature;
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // The signature kept for an identity; the pointer lasts until the next
  // emplace.
  const Signature* find(std::string_view identity) const;
  // Keeps the signature unless one is kept for the identity already; true
  // when it was kept.
  bool emplace(std::string identity, const Signature& signature);
  bool empty() const { return signatures_.empty(); }
  std::size_t size() const { return signatures_.size(); }

  // The slot of the photo's signature, NONE when none is kept. Only reads:
  // safe from many threads while nothing is emplaced or remembered.
  std::uint32_t slot_of(const catalog::model::Photo& photo) const;
  const Signature& at(std::uint32_t slot) const { return signatures_[slot]; }
  // Notes where a photo's signature is, for the next slot_of.
  void remember(catalog::model::PhotoId photo, std::uint32_t slot);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Signature> signatures_;
  std::vector<std::string> identities_;  // by slot
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> slots_;
  // Slot + 1 by photo id (0: not noted), for ids no larger than a few
  // times the number of signatures.
  std::vector<std::uint32_t> by_photo_;
};

}  // namespace osprane::engine
