// The plan of a search for missing originals: which file each missing
// photo is to point at, and which photos have several look-alikes. The
// application makes it on a worker thread and sends it back as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/model/ids.h"
#include "json/value.h"

namespace osprane::engine::cmd::missing {

using catalog::model::PhotoId;

enum class FoundBy : std::uint8_t { Name, Content };

struct FoundFile {
  PhotoId id = 0;
  std::string from;
  std::string to;
  FoundBy by = FoundBy::Name;
  friend bool operator==(const FoundFile&, const FoundFile&) = default;
};

struct AmbiguousFile {
  PhotoId id = 0;
  std::string from;
  std::vector<std::string> candidates;
  friend bool operator==(const AmbiguousFile&, const AmbiguousFile&) = default;
};

struct FindPlan {
  std::vector<FoundFile> found;
  std::vector<AmbiguousFile> ambiguous;
  // Missing photos not relinked, the ambiguous ones included.
  std::uint64_t missing = 0;

  json::Value to_json() const;
  // Never fails: entries that do not read are dropped.
  static FindPlan from_json(const json::Value& params);
  friend bool operator==(const FindPlan&, const FindPlan&) = default;
};

}  // namespace osprane::engine::cmd::missing
