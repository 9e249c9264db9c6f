#include "catalog/keyword_edits.h"

#include <algorithm>

namespace osprane::catalog::keywords {

std::vector<Op> keyword_ops(const Catalog& catalog, KeywordTransform transform) {
  std::vector<Op> out;
  for (const auto& [id, photo] : catalog.photos()) {
    const std::vector<std::string>& current = photo->meta.keywords;
    std::vector<std::string> next;
    next.reserve(current.size());
    for (const std::string& k : current) {
      if (auto t = transform(k)) next.push_back(std::move(*t));
    }
    dedupe(next);
    if (next == current) continue;
    model::Meta meta = photo->meta;
    meta.keywords = std::move(next);
    out.emplace_back(ops::SetMeta{id, std::move(meta)});
  }
  return out;
}

std::vector<Op> list_ops(const KeywordListMap& current, const KeywordListMap& edited) {
  std::vector<Op> out;
  for (const auto& [key, entry] : current) {
    if (!edited.contains(key)) out.emplace_back(ops::SetKeyword{entry.path, std::nullopt});
  }
  for (const auto& [key, entry] : edited) {
    const auto it = current.find(key);
    if (it == current.end() || it->second != entry) out.emplace_back(ops::SetKeyword{entry.path, entry.info});
  }
  return out;
}

std::optional<std::string> deleted_under(const std::string& keyword, std::string_view target) {
  if (is_under(keyword, target)) return std::nullopt;
  return keyword;
}

std::string renamed(const std::string& keyword, std::string_view from, std::string_view to) {
  return is_under(keyword, from) ? reparent(keyword, from, to) : keyword;
}

std::string merged(const std::string& keyword, std::span<const std::string> sources, std::string_view target) {
  if (auto source = closest(keyword, sources)) return reparent(keyword, *source, target);
  return keyword;
}

std::vector<std::string> merge_sources(std::span<const std::string> given, std::string_view target) {
  std::vector<std::string> out;
  for (const std::string& g : given) {
    std::string c = clean(g);
    if (!c.empty() && !same(c, target)) out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> used_keywords(const Catalog& catalog) {
  std::vector<std::string> out;
  for (const auto& [id, photo] : catalog.photos()) {
    if (photo->deleted || photo->local) continue;
    out.insert(out.end(), photo->meta.keywords.begin(), photo->meta.keywords.end());
  }
  return out;
}

void learn(std::span<const KeywordNode> nodes, KnownPaths& map) {
  for (const KeywordNode& node : nodes) {
    map[base::to_lower(node.path)] = node.path;
    learn(node.children, map);
  }
}

std::vector<std::string> suggestions(std::span<const Candidate> candidates, std::span<const std::string> context,
                                     std::string_view typed,
                                     const std::unordered_map<std::string, std::uint64_t>& cooccurrence,
                                     std::size_t limit) {
  struct Scored {
    std::int64_t score;
    std::string lower;
    const std::string* path;
  };
  constexpr std::int64_t kShared = 1'000'000;
  constexpr std::int64_t kStarts = 2'000'000;
  constexpr std::int64_t kInside = 1'000'000;
  std::vector<Scored> scored;
  for (const Candidate& c : candidates) {
    if (std::any_of(context.begin(), context.end(), [&](const std::string& k) { return same(k, c.path); })) continue;
    const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(c.count, INT64_MAX / 4));
    std::string lower = base::to_lower(c.path);
    std::int64_t score = 0;
    if (typed.empty()) {
      const auto it = cooccurrence.find(c.path);
      const auto shared = static_cast<std::int64_t>(
          std::min<std::uint64_t>(it == cooccurrence.end() ? 0 : it->second, INT64_MAX / (4 * kShared)));
      score = count + kShared * shared;
    } else {
      const std::size_t bar = lower.rfind('|');
      const std::string_view leaf = bar == std::string::npos ? std::string_view(lower)
                                                             : std::string_view(lower).substr(bar + 1);
      if (lower.starts_with(typed) || leaf.starts_with(typed)) score = count + kStarts;
      else if (lower.find(typed) != std::string::npos) score = count + kInside;
      else continue;
    }
    scored.push_back({score, std::move(lower), &c.path});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.lower < b.lower;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(*scored[i].path);
  return out;
}

}  // namespace osprane::catalog::keywords
