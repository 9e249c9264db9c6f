// A named set of keywords for quick tagging.
#pragma once

#include <string>
#include <vector>

#include "json/declare.h"

namespace osprane::engine::keywords {

struct KeywordSet {
  std::string name;
  // Kept as stored; only the first nine are ever applied.
  std::vector<std::string> keywords;
  friend bool operator==(const KeywordSet&, const KeywordSet&) = default;
};

}  // namespace osprane::engine::keywords

OSPRANE_JSON_DECLARE(osprane::engine::keywords::KeywordSet);
