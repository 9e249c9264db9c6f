// The keyword list's records and the normal form of keyword paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/declare.h"

namespace osprane::catalog::keywords {

struct KeywordInfo {
  std::vector<std::string> synonyms;
  bool include_on_export = true;
  bool export_containing = true;
  bool export_synonyms = true;
  bool person = false;
  bool new_keywords_inside = false;
  friend bool operator==(const KeywordInfo&, const KeywordInfo&) = default;
};

// One entry of the catalog's keyword list, filed under its lower-cased path.
struct ListedKeyword {
  std::string path;
  KeywordInfo info;
  friend bool operator==(const ListedKeyword&, const ListedKeyword&) = default;
};

// Levels split at "|", trimmed of white space, empty ones dropped, joined
// with "|"; empty when no level is left.
std::string clean(std::string_view text);

}  // namespace osprane::catalog::keywords

OSPRANE_JSON_DECLARE(osprane::catalog::keywords::KeywordInfo);
OSPRANE_JSON_DECLARE(osprane::catalog::keywords::ListedKeyword);
