// Keyword paths compared letter case ignored, the keyword tree's nodes, and
// the tab-indented keyword-list text other photo applications exchange.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "catalog/error.h"
#include "catalog/keywords.h"
#include "json/declare.h"

namespace osprane::catalog::keywords {

// Equal bytes, or equal after full Unicode lower-casing; nothing trimmed.
bool same(std::string_view a, std::string_view b);
// `path` is `ancestor` or lies below it, letter case ignored.
bool is_under(std::string_view path, std::string_view ancestor);
// The candidate `path` lies deepest under; among equally deep ones the later.
std::optional<std::string> closest(std::string_view path, std::span<const std::string> candidates);
// `path` with its first levels, as many as `from` has, replaced by `to`.
std::string reparent(std::string_view path, std::string_view from, std::string_view to);
// Drops empty texts and every text that repeats an earlier one, case ignored.
void dedupe(std::vector<std::string>& list);

// One node of the keyword tree: its own level, its full path, the nodes
// below it and the photos carrying it or a keyword below it.
struct KeywordNode {
  std::string name;
  std::string path;
  std::vector<KeywordNode> children;
  std::uint64_t count = 0;
  friend bool operator==(const KeywordNode&, const KeywordNode&) = default;
};

// A keyword list text and what it holds.
struct KeywordListFile {
  std::string text;
  std::vector<std::string> written;     // paths, in the order of their lines
  std::vector<std::string> unwritable;  // paths, and "PATH {SYNONYM}" entries
  friend bool operator==(const KeywordListFile&, const KeywordListFile&) = default;
};

// What goes out with a photo's keywords: single names and full paths,
// each once (letter case ignored).
struct ExportKeywords {
  std::vector<std::string> flat;
  std::vector<std::string> hierarchical;
  friend bool operator==(const ExportKeywords&, const ExportKeywords&) = default;
};

// The deepest level the text carries; deeper keywords are refused.
inline constexpr std::size_t kKeywordListLevels = 64;

using KeywordListMap = std::map<std::string, ListedKeyword, base::ByteLess>;

// The entries of a keyword-list text, one per path (case ignored), in the
// order of their first lines; "invalid: line N: ..." at the first fault.
CatalogResult<std::vector<ListedKeyword>> parse_keyword_list(std::string_view text);
// Appends the lines of `nodes` at `depth` and of their descendants; the
// options come from `list` (keyed by lower-cased path), defaults otherwise.
void write(const KeywordListMap& list, std::span<const KeywordNode> nodes, std::size_t depth,
           KeywordListFile& out);
// A photo file's keywords: its hierarchical paths made clean, then each
// flat keyword that repeats no level of them.
std::vector<std::string> from_file(std::span<const std::string> subjects, std::span<const std::string> hierarchical);

}  // namespace osprane::catalog::keywords

// Written as an object with "name", "path", "count", "children".
OSPRANE_JSON_DECLARE(osprane::catalog::keywords::KeywordNode);
