// The steps keyword operations share: rewriting photos' keyword lists and
// the keyword list itself as change records, the letter-case map of an
// import, and the scoring of keyword suggestions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/function_ref.h"
#include "catalog/catalog.h"
#include "catalog/keyword_list.h"

namespace osprane::catalog::keywords {

// What one photo keyword becomes; nothing removes it.
using KeywordTransform = base::FunctionRef<std::optional<std::string>(const std::string&)>;

// One setMeta per photo (every photo, deleted and Local ones too) whose
// keyword list the transform, followed by removing repeats, changes.
std::vector<Op> keyword_ops(const Catalog& catalog, KeywordTransform transform);
// The setKeyword records that turn `current` into `edited`: removals
// first, then additions and changes, each in key order.
std::vector<Op> list_ops(const KeywordListMap& current, const KeywordListMap& edited);

// The per-keyword steps of delete, rename and merge (paths already clean).
std::optional<std::string> deleted_under(const std::string& keyword, std::string_view target);
std::string renamed(const std::string& keyword, std::string_view from, std::string_view to);
std::string merged(const std::string& keyword, std::span<const std::string> sources, std::string_view target);
// The merge sources: cleaned, empty ones and the target itself left out.
std::vector<std::string> merge_sources(std::span<const std::string> given, std::string_view target);

// Every keyword of every photo that is neither deleted nor Local, photo by
// photo in id order.
std::vector<std::string> used_keywords(const Catalog& catalog);

// Lower-cased paths to their paths, looked up by string_view without a copy.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using KnownPaths = std::unordered_map<std::string, std::string, PathHash, std::equal_to<>>;

// Maps each node's lower-cased path to its path, depth first.
void learn(std::span<const KeywordNode> nodes, KnownPaths& map);

struct Candidate {
  std::string path;
  std::uint64_t count = 0;
};

// At most `limit` suggested paths: candidates the context does not hold,
// scored by photo count plus 1,000,000 per shared photo (no typed text) or
// by where the typed text (trimmed, lower-cased) falls in the path; highest
// first, ties by lower-cased path.
std::vector<std::string> suggestions(std::span<const Candidate> candidates, std::span<const std::string> context,
                                     std::string_view typed,
                                     const std::unordered_map<std::string, std::uint64_t>& cooccurrence,
                                     std::size_t limit);

}  // namespace osprane::catalog::keywords
